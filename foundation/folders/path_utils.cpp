/*
 * Edits path text in place: joining one component, trimming trailing slashes, and replacing a path
 * with its parent through the C library's dirname.
 */
#include "foundation/folders/path_utils.h"

#include <libgen.h>

#include <vector>

namespace qubo {

bool appendPathComponent(std::string& path, const std::string& component) {
  if (path.empty() || component.empty()) return false;
  const size_t start = component.find_first_not_of('/');
  // A component of only slashes leaves rest empty, so the path just ends in "/".
  const std::string rest = start == std::string::npos ? std::string() : component.substr(start);
  if (path.back() != '/') path += '/';
  path += rest;
  return true;
}

bool stripTrailingSlashes(std::string& path) {
  if (path.empty()) return false;
  const size_t last = path.find_last_not_of('/');
  // For a path of only slashes, last is npos and the whole string is erased.
  path.erase(last == std::string::npos ? 0 : last + 1);
  return true;
}

bool dirName(std::string& path) {
  // dirname may write into its argument, so it gets a private copy.
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  const char* parent = ::dirname(copy.data());
  path = parent ? parent : "";
  return true;
}

}  // namespace qubo
