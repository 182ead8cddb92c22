#include "platform/handle_win32.h"
#include "platform/process.h"
#include "platform/text_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace zr::platform {

namespace {

using win32::Handle;

// `argument` quoted so that the C runtime's command-line parser (CommandLineToArgvW's rules)
// gives it back unchanged: backslashes are literal except before a quote, where they and
// the quote are escaped.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty())
        line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The standard handles, duplicated as inheritable copies, and the attribute list that lets
// the child inherit exactly those: without the list, every inheritable handle of this
// process (a socket, a file another thread just opened) would leak into the child.
class StandardHandles {
public:
    StandardHandles() {
        const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            HANDLE original = GetStdHandle(ids[i]);
            HANDLE copy = nullptr;
            if (original != nullptr && original != INVALID_HANDLE_VALUE &&
                DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS)) {
                m_copies[i] = Handle(copy);
                m_list[m_count++] = copy;
            }
        }
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;
    ~StandardHandles() {
        if (m_attributes != nullptr)
            DeleteProcThreadAttributeList(m_attributes);
    }

    // Fills `info` for CreateProcessW; answers whether handles are to be inherited at all.
    OsResult<bool> prepare(STARTUPINFOEXW& info) {
        info = {};
        info.StartupInfo.cb = sizeof info;
        if (m_count == 0)
            return false; // a GUI process without standard handles passes none
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage = std::make_unique<std::uint8_t[]>(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
            return os_fail(static_cast<int>(GetLastError()));
        m_attributes = attributes;
        if (!UpdateProcThreadAttribute(m_attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_list,
                                       m_count * sizeof(HANDLE), nullptr, nullptr))
            return os_fail(static_cast<int>(GetLastError()));
        info.lpAttributeList = m_attributes;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = m_copies[0].get();
        info.StartupInfo.hStdOutput = m_copies[1].get();
        info.StartupInfo.hStdError = m_copies[2].get();
        return true;
    }

private:
    Handle m_copies[3];
    HANDLE m_list[3] = {};
    std::size_t m_count = 0;
    std::unique_ptr<std::uint8_t[]> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_attributes = nullptr;
};

struct Started {
    Handle process;
    Handle thread;
};

OsResult<Started> create_process(const std::wstring& application, std::wstring command_line,
                                 const wchar_t* working_folder, DWORD flags) {
    StandardHandles handles;
    STARTUPINFOEXW info;
    auto inherit = handles.prepare(info);
    if (!inherit)
        return tl::unexpected(inherit.error());
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, *inherit,
                        flags | (*inherit ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                        working_folder, &info.StartupInfo, &process))
        return os_fail(static_cast<int>(GetLastError()));
    return Started{Handle(process.hProcess), Handle(process.hThread)};
}

bool holds_separator(const std::wstring& name) {
    return name.find_first_of(L"\\/:") != std::wstring::npos;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The system folder and the Windows folder, then the folders of PATH. Neither the current
// folder nor this program's own folder is searched: a program is often run from a Downloads
// folder, where any site can leave a file that would then stand in for a system program.
std::optional<std::wstring> search_program(std::wstring name) {
    if (name.find(L'.') == std::wstring::npos)
        name += L".exe";
    std::vector<std::wstring> folders;
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = GetSystemDirectoryW(buffer, static_cast<UINT>(std::size(buffer)));
    if (length > 0 && length < std::size(buffer))
        folders.emplace_back(buffer, length);
    length = GetWindowsDirectoryW(buffer, static_cast<UINT>(std::size(buffer)));
    if (length > 0 && length < std::size(buffer))
        folders.emplace_back(buffer, length);
    if (const wchar_t* path = _wgetenv(L"PATH")) {
        std::wstring list = path;
        for (std::size_t start = 0; start <= list.size();) {
            std::size_t end = list.find(L';', start);
            if (end == std::wstring::npos)
                end = list.size();
            std::wstring folder = list.substr(start, end - start);
            if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
                folder = folder.substr(1, folder.size() - 2);
            if (!folder.empty())
                folders.push_back(std::move(folder));
            start = end + 1;
        }
    }
    for (const auto& folder : folders) {
        std::wstring candidate = folder;
        if (candidate.back() != L'\\' && candidate.back() != L'/')
            candidate += L'\\';
        candidate += name;
        if (is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

OsResult<void> start_detached(const std::filesystem::path& program,
                              const std::filesystem::path& working_folder) {
    if (win32::has_nul(program.native()) || win32::has_nul(working_folder.native()))
        return os_fail(ERROR_INVALID_PARAMETER);
    std::wstring command_line;
    append_quoted(command_line, program.native());
    // No creation flags beyond the defaults, and no job: the launcher lives on its own. A
    // relative program is resolved by CreateProcessW against this process's current folder.
    auto started =
        create_process(program.native(), std::move(command_line), working_folder.c_str(), 0);
    if (!started)
        return tl::unexpected(started.error());
    return {};
}

OsResult<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit) {
    const std::wstring name = win32::to_wide(program);
    if (win32::has_nul(name))
        return os_fail(ERROR_INVALID_PARAMETER);
    std::wstring application = name;
    if (!holds_separator(name)) {
        auto found = search_program(name);
        if (!found)
            return os_fail(ERROR_FILE_NOT_FOUND);
        application = std::move(*found);
    }
    std::wstring command_line;
    append_quoted(command_line, name);
    for (const auto& argument : arguments) {
        const std::wstring wide = win32::to_wide(argument);
        if (win32::has_nul(wide))
            return os_fail(ERROR_INVALID_PARAMETER);
        append_quoted(command_line, wide);
    }
    // The programs run this way are helpers (PowerShell for the shortcut): no console window.
    auto started = create_process(application, std::move(command_line), nullptr, CREATE_NO_WINDOW);
    if (!started)
        return tl::unexpected(started.error());
    // INFINITE is the largest DWORD; any finite limit stays below it.
    const DWORD wait = limit == no_time_limit
                           ? INFINITE
                           : static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
                                 limit.count(), 0, INFINITE - 1));
    switch (WaitForSingleObject(started->process.get(), wait)) {
    case WAIT_OBJECT_0:
        break;
    case WAIT_TIMEOUT:
        // Only our handles close; the program itself runs on.
        return os_fail(WAIT_TIMEOUT);
    default:
        return os_fail(static_cast<int>(GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(started->process.get(), &code))
        return os_fail(static_cast<int>(GetLastError()));
    return static_cast<int>(code);
}

void end_process(int code) {
    std::fflush(nullptr);
    // TerminateProcess, not ExitProcess: no exit handler, no static destructor and no library
    // detach code runs, exactly as _exit does elsewhere.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code);
}

} // namespace zr::platform
