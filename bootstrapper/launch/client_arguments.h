#pragma once

#include <map>
#include <string>
#include <vector>

namespace qubo {
class CommandLineParser;
}

// Helpers of the client's command lines (the root copy's launch and the user instance's).

// The options `parser` stored from `arguments` (program path first), by key in ascending byte order:
// every "--key=value" argument whose key the parser holds with that value. An argument the parser
// skipped or refused (no "--", no "=", an empty key or value, a key after a repeated one) is not there.
std::map<std::string, std::string> storedOptions(const qubo::CommandLineParser& parser,
                                                 const std::vector<std::string>& arguments);

// Removes the first entry (when there is one) and puts `argument` in front.
void replaceFirstArgument(std::vector<std::string>& list, const std::string& argument);

// The client's launch target in the applet's workflow when the installer names a product.
inline constexpr const char* kAppsPanelAppletArgument = "--appletID=DuduRezad_IR";
