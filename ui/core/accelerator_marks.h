#pragma once

#include <string>

// A label without its access-letter marks. Labels carry an "&" before the access letter ("&Cancel")
// or, after the text, a group "(&C)" as CJK labels do. When the text holds "(&", the first such group
// is cut out whole, from its "(" through the first ")" after it, and every other character stays;
// otherwise every "&" goes. A "(&" with no ")" after it loses the rest of the text from the "(".
std::string removeHotKeyAcceleratorFromString(const std::string& text);
