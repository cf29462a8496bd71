#pragma once

#include <map>
#include <string>

// The installer engine's status codes and the download engine's error codes by name, as events and
// the workflow name them.
const std::map<int, std::string>& engineStatusNames();
const std::map<int, std::string>& downloadErrorNames();
