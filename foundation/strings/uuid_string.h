#pragma once

#include <string>

namespace qubo {

// A new random identifier in canonical form: 36 characters, upper-case hexadecimal digits in groups
// of 8-4-4-4-12 joined by "-", no braces. Always true. Safe from any thread.
bool createUUIDString(std::string& text);

}  // namespace qubo
