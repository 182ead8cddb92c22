#pragma once

// The file operations the installer needs, each answering success or the system's error.
// A path holding a NUL character is refused with the system's "invalid argument" code, so
// that it can never be cut short to name a different file.

#include "platform/system_error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zr::platform {

// Who may run a written file. `Executable` gives the file exactly the mode 0755 on POSIX
// systems (also when it existed before); `Normal` uses the process defaults.
enum class FileMode { Normal, Executable };

// Whether a written file's bytes must reach stable storage before the write counts as done.
enum class Durability { WhenTheSystemLikes, FlushedToDisk };

// Creates `folder` and every missing parent. An existing folder counts as success; an
// existing file of that name does not.
OsResult<void> create_folders(const std::filesystem::path& folder);

// Creates or truncates `file` and writes all of `bytes` to it. Flushed bytes of a megabyte and
// more from memory aligned like a large block (platform/large_buffer.h) bypass the page cache
// where the file system allows it; the file's content is the same either way.
OsResult<void> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                          FileMode mode = FileMode::Normal,
                          Durability durability = Durability::WhenTheSystemLikes);
OsResult<void> write_file(const std::filesystem::path& file, std::string_view text,
                          FileMode mode = FileMode::Normal,
                          Durability durability = Durability::WhenTheSystemLikes);

// The whole content of `file`.
OsResult<std::string> read_file(const std::filesystem::path& file);

// Whether something exists at `path`, following links. Any failure to find out counts as
// "does not exist".
bool exists(const std::filesystem::path& path);

// Whether `path` names a regular file, following links; any failure counts as "no".
bool is_regular_file(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file that exists at `to`.
OsResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the file `file`.
OsResult<void> remove_file(const std::filesystem::path& file);

// Makes the entries of `folder` (new names, renames) reach stable storage. A no-op where the
// system keeps folder updates durable by itself.
OsResult<void> sync_folder(const std::filesystem::path& folder);

} // namespace zr::platform
