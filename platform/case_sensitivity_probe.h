#pragma once

#include <string>

namespace zov::platform {

// Whether the file system holding `folder` tells names apart by case, found out for real: a fresh
// probe file with a lower-case name is created in `folder` (O_EXCL, never following a link, mode
// 0600), its upper-case twin is looked up, and the probe is removed again. The twin naming the same
// file means case-insensitive.
//
// False, `caseSensitive` untouched, when the probe cannot be made (missing or read-only folder, no
// permission). Safe from any thread; leaves nothing behind.
bool probeCaseSensitivity(const std::string& folder, bool& caseSensitive);

}  // namespace zov::platform
