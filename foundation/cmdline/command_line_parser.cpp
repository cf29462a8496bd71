/*
 * Turns the process arguments into key/value pairs for later lookup. parse walks the arguments
 * after the first; it skips null ones and those starting with "-psn", logs and skips any without
 * "=", a leading "--", a key or a value, and returns false on a repeated key. hasArgument and
 * getArgumentValue only read the stored map.
 */
#include "foundation/cmdline/command_line_parser.h"

#include <string_view>

#include "foundation/logging/log_level.h"
#include "foundation/threads/utils_log.h"

namespace qubo {
namespace {

constexpr const char* kComponent = "CommandLineParser";

}  // namespace

bool CommandLineParser::parse(int32_t count, const char* const* arguments) {
  utilsLog(logger_, kLogInfo, kComponent, "",
           "Parsing the command line provided. Number of command line arguments is %d", count);
  // Checked before arguments[0] is read, so a null vector or a count of 0 or below fails without
  // indexing.
  if (count < 1 || arguments == nullptr) {
    utilsLog(logger_, kLogError, kComponent, "",
             "Argument count is zero. There should be at least one i.e. name of application.");
    return false;
  }
  utilsLog(
      logger_, kLogDebug, kComponent, "",
      "First command line argument is %s, Assuming the first argument to be executable address ignoring it.",
      arguments[0] ? arguments[0] : "");

  for (int32_t i = 1; i < count; ++i) {
    if (arguments[i] == nullptr) continue;
    const std::string_view argument(arguments[i]);
    utilsLog(logger_, kLogDebug, kComponent, "", "Argument specified is %s", arguments[i]);
    // substr clamps to the string's length, so an argument shorter than four characters simply
    // fails the comparison.
    if (argument.substr(0, 4) == "-psn") continue;

    // The first "=" splits: "--a=b=c" gives key "a" and value "b=c".
    const size_t equals = argument.find('=');
    if (equals == std::string_view::npos) {
      utilsLog(logger_, kLogError, kComponent, "", "The argument does not contain any \"=\"");
      continue;
    }
    const std::string_view name = argument.substr(0, equals);
    // Only the first two characters are stripped: "---x=1" stores key "-x", while "-mode=silent"
    // is skipped.
    if (name.substr(0, 2) != "--") {
      utilsLog(logger_, kLogError, kComponent, "",
               "The \"--\" is not there for the argument. Every argument should have \"--\"");
      continue;
    }
    std::string key(name.substr(2));
    std::string value(argument.substr(equals + 1));
    if (key.empty() || value.empty()) {
      utilsLog(logger_, kLogError, kComponent, "", "The argument key or value is empty for %s", arguments[i]);
      continue;
    }
    // Returns at once: for "--a=1 --a=2 --b=3" only a=1 is kept and "--b=3" is never read.
    if (arguments_.count(key) != 0) {
      utilsLog(logger_, kLogError, kComponent, "", "The argument %s already sepecified", key.c_str());
      return false;
    }
    arguments_.emplace(std::move(key), std::move(value));
  }
  return true;
}

bool CommandLineParser::hasArgument(const std::string& key) const { return arguments_.count(key) != 0; }

bool CommandLineParser::getArgumentValue(const std::string& key, std::string& value) const {
  const auto found = arguments_.find(key);
  if (found == arguments_.end()) return false;
  value = found->second;
  return true;
}

}  // namespace qubo
