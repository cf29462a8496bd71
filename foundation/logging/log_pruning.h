#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace qubo {

// Rotated copies of a log "<folder>/<stem>.<ext>" lie beside it as "<stem> YYYY-MM-DD HH-MM-SS.<ext>"
// (local time of the rotation).

// The copy's path for a rotation of `logPath` at `when`.
std::string logBackupPath(const std::string& logPath, time_t when);

// Whether `name` is exactly a rotated copy's name for the log `stem`.`extension`.
bool isLogBackupName(std::string_view name, std::string_view stem, std::string_view extension);

// Removes, from the log's own folder only, the rotated copies of `logPath` that are not dated within
// the last `days` days (today, yesterday, ...) before `now`, then of the recent ones (and the live file)
// keeps the `days` + 1 names that sort last. Nothing but the log's own copies is ever removed: not its
// marker files, not other files that merely start with its stem, not subfolders. `days` <= 0 removes
// nothing. Failures to remove are ignored.
void pruneLogBackups(const std::string& logPath, int days, time_t now);

}  // namespace qubo
