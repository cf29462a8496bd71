#include "testing/lock_key_folder.h"

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <vector>

#include "platform/unique_dir.h"

namespace zov::testing {

using zov::platform::UniqueDir;

void removeSemaphoreSetsKeyedOn(const std::string& folder) {
  std::vector<std::string> paths = {folder};
  if (const UniqueDir dir{::opendir(folder.c_str())}) {
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") paths.push_back(folder + "/" + name);
    }
  }
  for (const std::string& path : paths) {
    // ftok() takes the low byte of the project id: these are all the keys a path can give.
    for (int projectId = 0; projectId <= 0xFF; ++projectId) {
      const key_t key = ::ftok(path.c_str(), projectId);
      if (key == -1) break;
      const int semId = ::semget(key, 0, 0);
      if (semId != -1) ::semctl(semId, 0, IPC_RMID);
    }
  }
}

}  // namespace zov::testing
