#include "install/launcher_file.h"

#include "install/settings.h"
#include "install/shortcut.h"
#include "install/texts.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/path.h"

#include <utility>

namespace zr::install {

namespace {

std::string with_reason(std::string_view lead_in, platform::OsError error) {
    return std::string(lead_in) + platform::system_error_text(error);
}

} // namespace

std::string moved_aside_name(std::uint64_t milliseconds) {
    return "_update_old-" + std::to_string(milliseconds) + ".exe";
}

Result<void> place_launcher(std::span<const std::uint8_t> bytes, const std::string& install_path) {
    return place_launcher_in(bytes, platform::from_text(install_path));
}

Result<void> place_launcher_in(std::span<const std::uint8_t> bytes,
                               const std::filesystem::path& folder) {
    // Parents created before a failure stay: they are harmless and a retry needs them.
    if (auto created = platform::create_folders(folder); !created)
        return fail(with_reason(k_folder_not_created, created.error()));

    // The bytes must be on stable storage before the rename publishes them under the
    // launcher's name; otherwise a power cut soon after could leave a launcher of the right
    // name with missing bytes. A partly written staging file is left for the next attempt
    // to truncate.
    auto staging = platform::join(folder, std::string(k_launcher_file_name) + ".part");
    if (auto written = platform::write_file(staging, bytes, platform::FileMode::Executable,
                                            platform::Durability::FlushedToDisk);
        !written)
        return fail(with_reason(k_file_not_written, written.error()));

    auto launcher = platform::join(folder, k_launcher_file_name);
    if (platform::exists(launcher)) {
        auto aside = platform::join(folder, moved_aside_name(platform::milliseconds_since_epoch()));
        if (auto moved = platform::rename_replace(launcher, aside); !moved) {
            // The old launcher stays intact under its name; the staging file would only be
            // clutter. Failing to delete it changes nothing for the user.
            (void)platform::remove_file(staging);
            return fail(with_reason(k_launcher_in_use, moved.error()));
        }
    }

    // Nothing is rolled back here: an older launcher already moved aside stays there, and
    // the staging file stays for the next attempt.
    if (auto renamed = platform::rename_replace(staging, launcher); !renamed)
        return fail(with_reason(k_file_not_placed, renamed.error()));

    // Makes the renames themselves durable. The launcher is complete under its name either
    // way, so a failure here is not worth failing the install for.
    (void)platform::sync_folder(folder);
    return {};
}

Result<void> install_launcher(platform::LargeBuffer bytes, const InstallFolder& install_folder,
                              const ShortcutSettings& shortcut) {
    // Every step names the folder in the one absolute form it comes in: a relative path would
    // mean another folder to the launcher (started there) and to the desktop (starting from
    // its own folder) than it meant here.
    const std::filesystem::path& folder = install_folder.path();
    TRY_VOID(place_launcher_in(bytes, folder));
    // Up to 512 MiB that nothing needs any more.
    platform::LargeBuffer().swap(bytes);
    // From here on nothing may fail the install: the launcher is in place, and a failure
    // would make the user's retry move it aside for nothing. Both steps swallow their own
    // failures; this guards the allocations between them.
    try {
        const auto folder_text = platform::to_text(folder);
        seed_settings(folder_text);
        create_desktop_shortcut(platform::join(folder, k_launcher_file_name), folder_text,
                                shortcut);
    } catch (...) {
    }
    return {};
}

} // namespace zr::install
