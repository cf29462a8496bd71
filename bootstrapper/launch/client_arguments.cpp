#include "bootstrapper/launch/client_arguments.h"

#include "foundation/cmdline/command_line_parser.h"

std::map<std::string, std::string> storedOptions(const qubo::CommandLineParser& parser,
                                                 const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> options;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const size_t equals = argument.find('=');
    if (argument.compare(0, 2, "--") != 0 || equals == std::string::npos || equals < 2) continue;
    const std::string key = argument.substr(2, equals - 2);
    std::string stored;
    if (parser.getArgumentValue(key, stored) && stored == argument.substr(equals + 1))
      options.emplace(key, stored);
  }
  return options;
}

void replaceFirstArgument(std::vector<std::string>& list, const std::string& argument) {
  if (!list.empty()) list.erase(list.begin());
  list.insert(list.begin(), argument);
}
