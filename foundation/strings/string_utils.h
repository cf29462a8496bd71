#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small text and number helpers of the utility library. Stateless, safe from any thread, never
// throw on ordinary input and never log.
namespace qubo {

// Plain copies; always true.
bool copyString(const std::string& source, std::string& destination);
bool copyStringInto(const std::string& source, std::string& destination);
std::string makeStringCopy(const std::string& source);

// "%d" / "%lld"; always true.
bool intToString(int32_t value, std::string& text);
std::string formatInt(int32_t value);
bool int64ToString(int64_t value, std::string& text);

// Leading blanks, an optional sign, then digits up to the first other character; 0 when there are
// none. A value outside the int range is clamped to it.
int stringToInt(const std::string& text);

// "Error <n> <text of the C library for n>"; -1 stands for the current errno, whose value is printed.
std::string getErrorString(int errorNumber);

// Splits `text` at each occurrence of the whole string `delimiter`; empty parts are kept, also a
// trailing one. An empty text, or an empty delimiter, gives no parts. `parts` is cleared first.
// Returns the number of parts.
int splitString(std::vector<std::string>& parts, const std::string& text, const std::string& delimiter);

// Puts "key:value" in front of the comma-separated `list` ("," only when the list was not empty).
void appendKeyValue(const std::string& key, int32_t value, std::string& list);

}  // namespace qubo
