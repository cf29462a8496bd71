#pragma once

#include <string>

// Path text helpers. They work on the text only (no file system access); safe from any thread.
namespace qubo {

// Joins with exactly one "/": leading "/" of `component` are skipped. False, path untouched, when
// the path or the component is empty. "/a" + "b" = "/a/b"; "/a/" + "/b" = "/a/b"; "/a" + "///" = "/a/".
bool appendPathComponent(std::string& path, const std::string& component);

// Removes every trailing "/" ("/" alone becomes empty). False for an empty path.
bool stripTrailingSlashes(std::string& path);

// Replaces the path by its parent as the C library's dirname does: "/a/b" -> "/a", "a" -> ".",
// "/" -> "/". Always true.
bool dirName(std::string& path);

}  // namespace qubo
