/*
 * Parses the demo client's launch log. Each line is split on tabs and each field is unescaped; the
 * first three fields become the time, uid and effective uid, and the rest become the arguments.
 */
#include "testing/launch_records.h"

#include <algorithm>
#include <cstdlib>

#include "testing/temp_dir.h"

namespace zov::testing {

namespace {

std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      // \t and \n become a tab and a newline, and any other escaped character, such as a
      // backslash, is kept; a lone backslash at the end stays.
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<LaunchRecord> readLaunchRecords(const std::string& path) {
  std::vector<LaunchRecord> records;
  const std::string text = readFile(path);
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    // std::min turns npos into the text's end, so a last line without a newline is still read.
    const size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    const std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    std::vector<std::string> fields;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing tab gives an empty last field: "a\tb\t"
    // gives "a", "b" and "".
    while (start <= line.size()) {
      const size_t tab = line.find('\t', start);
      fields.push_back(unescaped(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // An empty line gives one empty field and is skipped here.
    if (fields.size() < 3) continue;
    LaunchRecord record;
    record.timeMs = std::atoll(fields[0].c_str());
    record.uid = static_cast<uid_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
    record.euid = static_cast<uid_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
    record.arguments.assign(fields.begin() + 3, fields.end());
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace zov::testing
