// The demo desktop client "Nimbrel": it records how it was launched and exits. One line per launch
// is appended to the file named by the `demoClientRecord` setting (default
// ~/.local/state/nimbrel-demo/launches.log of the user it runs as):
//   <milliseconds since 1970> TAB <real uid> TAB <effective uid> TAB <argument 1> TAB <argument 2> ...
// with TAB, newline and backslash in arguments written as \t, \n and \\. The exit status is 0 when
// the line was written, 1 otherwise.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console_user.h"
#include "platform/settings.h"
#include "platform/unique_fd.h"

namespace {

std::string escaped(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += *c;
    }
  }
  return out;
}

std::string defaultRecordPath() {
  const auto user = zov::platform::lookupUser(::geteuid());
  if (!user || user->home.empty()) return {};
  const std::string folder = user->home + "/.local/state/nimbrel-demo";
  for (const std::string& part : {user->home + "/.local", user->home + "/.local/state", folder}) {
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return {};
  }
  return folder + "/launches.log";
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = zov::platform::setting("demoClientRecord");
  if (path.empty()) path = defaultRecordPath();
  if (path.empty()) {
    std::fprintf(stderr, "Nimbrel demo: no place for the launch record\n");
    return 1;
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::string line =
      std::to_string(now.count()) + "\t" + std::to_string(::getuid()) + "\t" + std::to_string(::geteuid());
  for (int i = 1; i < argc; ++i) line += "\t" + escaped(argv[i]);
  line += "\n";

  zov::platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "Nimbrel demo: cannot write the launch record %s\n", path.c_str());
    return 1;
  }
  return 0;
}
