#pragma once

// Which reparse points (symbolic links, junctions, mount points) the Windows file operations
// follow. A run with more rights than the owner of a folder (an elevated installer in a
// standard user's profile) must not go wherever that owner's links point, so an elevated run
// follows a reparse point only when it belongs to the token's own user, to the Administrators
// group or to SYSTEM. A run that is not elevated has no more rights than the links' owner
// and follows every one.

#include "platform/system_error.h"

#include <windows.h>

#include <optional>
#include <string>

namespace zr::platform::win32 {

enum class Elevation { NotElevated, Elevated };

// Whether a process whose token's user is `token_user`, elevated as `elevation` says, follows
// a reparse point owned by `owner`. An owner that cannot be read (null or not valid) is
// nobody's the elevated run may trust.
bool follows_reparse_point(PSID owner, PSID token_user, Elevation elevation);

// Whether the last component of a name is followed when it is a reparse point.
enum class LastLink { Follow, Keep };

// Succeeds when every reparse point on the way to `path` (the last component as `last` says)
// may be followed by this process; "access denied" for the first that may not. Names below
// the first missing component are taken as written, since nothing can be planted there yet.
OsResult<void> check_reparse_points(const wchar_t* path, LastLink last);

// For tests only, which cannot make an elevated token or give a link away under Wine: from
// now on the checks take this process as elevated and every reparse point's owner as the SID
// `owner_sid` ("S-1-5-21-…"; one that is no SID stands for an owner that cannot be read);
// std::nullopt returns to the real token and owners. No input of a run reaches this.
void pretend_elevated_for_tests(std::optional<std::wstring> owner_sid);

} // namespace zr::platform::win32
