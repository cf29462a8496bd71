/*
 * Names rotated copies of a log and removes the ones no longer wanted. logBackupPath builds a
 * copy's name from the log's path and a time, and isLogBackupName recognises exactly that shape
 * for a stem and extension. pruneLogBackups lists the log's folder and splits matching names into
 * recent (dated within the last days) and old. It then unlinks the old ones plus the oldest recent
 * ones beyond the keep count.
 */
#include "foundation/logging/log_pruning.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "foundation/files/trusted_folder.h"
#include "platform/unique_dir.h"

namespace qubo {

namespace {

// "ZOV.log" -> stem "ZOV", extension "log"; the extension is looked for in the name only.
void splitName(const std::string& name, std::string* stem, std::string* extension) {
  const size_t dot = name.rfind('.');
  *stem = dot == std::string::npos ? name : name.substr(0, dot);
  *extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Formats when in local time, so TZ applies. If localtime_r fails, the buffer stays zeroed and the
// result is empty text.
std::string localTimeText(time_t when, const char* format) {
  struct tm local {};
  char text[64] = {};
  if (::localtime_r(&when, &local) != nullptr) std::strftime(text, sizeof text, format, &local);
  return text;
}

// "YYYY-MM-DD HH-MM-SS"
bool isStampText(std::string_view text) {
  // Each '9' stands for any one digit, and every other character must match exactly, so colons in
  // the time fail.
  static constexpr std::string_view kShape = "9999-99-99 99-99-99";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kShape[i] == '9' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::string logBackupPath(const std::string& logPath, time_t when) {
  std::string folder, name, stem, extension;
  splitPath(logPath, &folder, &name);
  splitName(name, &stem, &extension);
  // Keeps the path before the name as written: /var/x/ZOV.log gives prefix /var/x/, stem ZOV and
  // extension log.
  const std::string prefix = logPath.substr(0, logPath.size() - name.size());
  return prefix + stem + " " + localTimeText(when, "%Y-%m-%d %H-%M-%S") + "." + extension;
}

bool isLogBackupName(std::string_view name, std::string_view stem, std::string_view extension) {
  const size_t stampAt = stem.size() + 1;
  const size_t stampLength = 19;
  // The length is checked first so the substr calls below stay in range. For stem ZOV and
  // extension log, the name must be 3 + 1 + 19 + 1 + 3 = 27 characters.
  if (name.size() != stampAt + stampLength + 1 + extension.size()) return false;
  return name.substr(0, stem.size()) == stem && name[stem.size()] == ' ' &&
         isStampText(name.substr(stampAt, stampLength)) && name[stampAt + stampLength] == '.' &&
         name.substr(stampAt + stampLength + 1) == extension;
}

void pruneLogBackups(const std::string& logPath, int days, time_t now) {
  if (days <= 0) return;
  std::string folder, name, stem, extension;
  splitPath(logPath, &folder, &name);
  splitName(name, &stem, &extension);
  const zov::platform::UniqueFd folderFd = openTrustedFolder(folder);
  if (!folderFd) return;
  const zov::platform::UniqueDir dir = zov::platform::openListing(folderFd.get());
  if (!dir) return;
  std::vector<std::string> recentPrefixes;
  for (int day = 0; day < days; ++day) {
    // Adds one prefix per day back from now, each 86400 seconds earlier. With days 2, this gives
    // the stem with today's date and the stem with the previous date.
    recentPrefixes.push_back(stem + " " + localTimeText(now - static_cast<time_t>(day) * 86400, "%Y-%m-%d"));
  }
  std::vector<std::string> recent;
  std::vector<std::string> old;
  bool liveFileListed = false;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string entryName = entry->d_name;
    // The live log is noted but added to neither list, so it is not removed.
    if (entryName == name) {
      liveFileListed = true;
      continue;
    }
    if (!isLogBackupName(entryName, stem, extension)) continue;
    // The name already has the exact shape, so matching a prefix compares only its date part.
    const bool isRecent = std::any_of(recentPrefixes.begin(), recentPrefixes.end(), [&](const auto& prefix) {
      return entryName.compare(0, prefix.size(), prefix) == 0;
    });
    (isRecent ? recent : old).push_back(entryName);
  }
  // Of the recent names and the live file, the days + 1 that sort last stay. The live file sorts
  // after its copies (' ' < '.'), so it is always one of them; it is never a candidate here.
  std::sort(recent.begin(), recent.end());
  // The live file, when listed, takes one of the days + 1 places. With days 2, the live file and
  // three copies of today, keep is 2 and the oldest copy moves to old.
  const size_t keep = static_cast<size_t>(days) + (liveFileListed ? 0 : 1);
  // Fixed-width digits make the sorted order chronological, so the first recent.size() - keep
  // names are the oldest ones.
  if (recent.size() > keep) old.insert(old.end(), recent.begin(), recent.end() - static_cast<long>(keep));
  // unlinkat without AT_REMOVEDIR leaves a folder that happens to carry such a name.
  for (const std::string& doomed : old) ::unlinkat(::dirfd(dir.get()), doomed.c_str(), 0);
}

}  // namespace qubo
