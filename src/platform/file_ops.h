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

// Who may run a written file. A new file is created with the mode 0666 (`Normal`) or 0777
// (`Executable`) narrowed by the process's umask on POSIX systems, as every program that
// writes files does; nothing is ever chmodded afterwards.
enum class FileMode { Normal, Executable };

// Whether a written file's bytes must reach stable storage before the write counts as done.
enum class Durability { WhenTheSystemLikes, FlushedToDisk };

// What `replace_file` does when the name it replaces is a symbolic link.
enum class AtALink { ReplaceTheLink, ReplaceTheFileItNames };

// The most `read_file` reads unless told otherwise. The files read are our own small ones (settings
// of a few hundred bytes, the user-dirs file of a few lines): a mebibyte is thousands of times what
// they hold, the same cap as the release manifest, and small enough that a file linked to
// something endless costs no more memory than that.
inline constexpr std::size_t max_local_file_size = std::size_t{1} << 20;

// Symbolic links (on Windows, reparse points) on the way to every name given here are
// followed only when they belong to the effective user or to an administrator (root), and
// a chain of links that ends at a missing name is not followed to create it there: a run
// with more rights than the owner of a folder must not go wherever that owner's links point.
// Such a link answers "access denied", a dangling one "not found".

// Creates `folder` and every missing parent. An existing folder counts as success; an
// existing file of that name does not.
OsResult<void> create_folders(const std::filesystem::path& folder);

// Writes a new file `file` holding `bytes`. Whatever stands at that name (a file or a link,
// not a folder) is removed first, and the file is then created exclusively without following
// a link, so that the write can never reach another file through a link planted there.
// Flushed bytes of a megabyte and more from memory aligned like a large block
// (platform/large_buffer.h) bypass the page cache where the file system allows it; the
// file's content is the same either way.
OsResult<void> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                          FileMode mode = FileMode::Normal,
                          Durability durability = Durability::WhenTheSystemLikes);
OsResult<void> write_file(const std::filesystem::path& file, std::string_view text,
                          FileMode mode = FileMode::Normal,
                          Durability durability = Durability::WhenTheSystemLikes);

// Replaces `file` with one holding `text`, atomically: readers see the old content or the
// new, never a part of either. The text goes to a new hidden sibling file, reaches stable
// storage and is renamed over `file`; on any failure the sibling is removed and `file` is
// unchanged. The new file keeps the permissions of the regular file it replaces; a file
// that did not exist yet gets `mode`. A link at `file` is itself replaced, or the file it
// names (following every link on the way) when `at_a_link` says so. Only a regular file (or
// a link replaced itself) is replaced: a folder, device, pipe or socket there is refused.
OsResult<void> replace_file(const std::filesystem::path& file, std::string_view text, FileMode mode,
                            AtALink at_a_link);

// The whole content of `file`, which must be a regular file of at most `max_bytes` bytes
// ("file too large" beyond). It is opened without waiting, so that a pipe or device put at
// the name answers an error at once, like a folder.
OsResult<std::string> read_file(const std::filesystem::path& file,
                                std::size_t max_bytes = max_local_file_size);

// Gives the file `file` names (links followed) a second name, `aside_name`, in its own
// folder, so that its bytes outlive `replace_file` at `file`. An existing name is not replaced.
OsResult<void> link_aside(const std::filesystem::path& file, std::string_view aside_name);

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
