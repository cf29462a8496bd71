#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qubo {

class Logger;

// Splits the process arguments into a map of "--key=value" options. Every option has a value;
// there are no flags, short options or positional arguments. The first argument (the program's
// path) and arguments starting with "-psn" are skipped; a malformed argument is skipped with a
// message; a repeated key stops parsing with false and keeps the pairs stored before it.
//
// Threads: `parse` is called once by the owner; afterwards the const lookups may be called from any
// thread. The logger is not owned and stays null (no setter), so messages are discarded.
class CommandLineParser {
 public:
  CommandLineParser() = default;
  CommandLineParser(const CommandLineParser&) = delete;
  CommandLineParser& operator=(const CommandLineParser&) = delete;

  // True when every argument was stored or skipped; false when `count` is below 1 or a key repeats.
  bool parse(int32_t count, const char* const* arguments);
  // Case-sensitive, byte-wise.
  bool hasArgument(const std::string& key) const;
  // Copies the value into `value`; false, `value` untouched, when the key is absent.
  bool getArgumentValue(const std::string& key, std::string& value) const;

 private:
  std::map<std::string, std::string> arguments_;
  Logger* logger_ = nullptr;
};

}  // namespace qubo
