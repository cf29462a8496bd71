#pragma once

#include <string>

namespace zov::demo {

// The status text of the engine's last failed installation, for pim_getInstallStatus. Process-wide;
// thread-safe.
void setInstallStatus(const std::string& text);
void clearInstallStatus();
std::string installStatus();

}  // namespace zov::demo
