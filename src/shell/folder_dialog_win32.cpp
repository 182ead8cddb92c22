#include "shell/folder_dialog_win32.h"

#include "platform/text_win32.h"
#include "shell/com_win32.h"
#include "shell/handles_win32.h"

#include <exception>
#include <shobjidl.h>
#include <thread>

namespace zr::shell {
namespace {

using win32::ComPtr;
using win32::CoTaskMemPtr;

// The dialog itself, on a thread that is already in a single-threaded apartment.
std::optional<std::string> show_dialog(const std::string& current) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()))))
        return std::nullopt;
    // Single selection and no filters are the dialog's defaults; no title of ours either.
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
                                  FOS_PATHMUSTEXIST)))
        return std::nullopt;

    std::wstring start = platform::win32::to_wide(current);
    if (!start.empty() && !platform::win32::has_nul(start)) {
        ComPtr<IShellItem> folder;
        SFGAOF attributes = 0;
        // What the system cannot resolve to a folder is ignored: the dialog opens at its own
        // default place. A folder it resolves but refuses to open in counts as a dialog that
        // could not be shown, so the page keeps what it had.
        if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(folder.put()))) &&
            SUCCEEDED(folder->GetAttributes(SFGAO_FOLDER, &attributes)) &&
            (attributes & SFGAO_FOLDER) != 0 && FAILED(dialog->SetFolder(folder.get())))
            return std::nullopt;
    }

    // No owner: the installer's window stays usable while the dialog is open. A cancel
    // (HRESULT_FROM_WIN32(ERROR_CANCELLED)) and every failure answer nothing alike.
    if (FAILED(dialog->Show(nullptr)))
        return std::nullopt;
    ComPtr<IShellItem> chosen;
    CoTaskMemPtr<wchar_t> path;
    if (FAILED(dialog->GetResult(chosen.put())) ||
        FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || path.get() == nullptr)
        return std::nullopt;
    return platform::win32::from_wide(path.get());
}

} // namespace

std::optional<std::string> Win32FolderDialog::choose(const std::string& current) {
    const win32::Apartment apartment(COINIT_DISABLE_OLE1DDE);
    if (apartment.joined() == RPC_E_CHANGED_MODE) {
        // The thread belongs to a multi-threaded apartment already, where the dialog cannot
        // run: it gets a short-lived thread of its own, which this one waits for.
        std::optional<std::string> answer;
        try {
            std::thread own([&] { answer = choose(current); });
            own.join();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return answer;
    }
    if (FAILED(apartment.joined()))
        return std::nullopt;
    return show_dialog(current);
}

} // namespace zr::shell
