#include "testing/services/loopback_port.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/unique_dir.h"
#include "platform/unique_fd.h"

namespace zov::testing {
namespace {

using platform::UniqueFd;

// The whole of a /proc file, read with plain system calls: a process may vanish while it is read,
// which must read as "nothing" rather than end the test.
std::string readProcFile(const std::string& path) {
  std::string text;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

using Dir = zov::platform::UniqueDir;

// Inodes of the sockets in state LISTEN on 127.0.0.1:port, from /proc/net/tcp.
std::set<unsigned long> listeningInodes(int port) {
  std::set<unsigned long> inodes;
  std::istringstream table(readProcFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // column titles
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is the kernel's code for TCP LISTEN; an inode of 0 is not kept.
    if (local == wanted && state == "0A" && inode != 0) inodes.insert(inode);
  }
  return inodes;
}

// The process group of `pid` (field 5 of /proc/PID/stat, after the parenthesised command name).
pid_t processGroupOf(const std::string& pid) {
  const std::string text = readProcFile("/proc/" + pid + "/stat");
  // The last ')' is searched because the command name inside the parentheses may itself contain
  // spaces or ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long parent = 0, group = -1;
  // After the name come the state, the parent pid and then the process group.
  rest >> state >> parent >> group;
  return static_cast<pid_t>(group);
}

bool holdsSocket(const std::string& pid, const std::set<unsigned long>& inodes) {
  const std::string folder = "/proc/" + pid + "/fd";
  Dir dir(::opendir(folder.c_str()));
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir.get())) {
    char target[64];
    const std::string link = folder + "/" + entry->d_name;
    // A socket's fd link reads "socket:[INODE]". Links that cannot be read, such as an fd closed
    // meanwhile, are skipped.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) return true;
  }
  return false;
}

}  // namespace

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into network byte order.
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int freeLoopbackPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address = loopbackAddress(0);
  // getsockname() reads back the port the kernel chose; the socket closes on return, which frees
  // the port again.
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("bind 127.0.0.1:0: ") + std::strerror(errno));
  }
  return ntohs(address.sin_port);
}

bool waitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const sockaddr_in address = loopbackAddress(port);
  while (true) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A new socket is made for each try, and the previous one closes at the end of its iteration.
    if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    // The deadline is checked after a try, so a zero timeout still makes one connection attempt.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool isPortHeldByProcessGroup(int port, pid_t processGroup) {
  const std::set<unsigned long> inodes = listeningInodes(port);
  // With no listener on the port, /proc is not scanned at all.
  if (inodes.empty()) return false;
  Dir proc(::opendir("/proc"));
  if (!proc) return false;
  while (dirent* entry = ::readdir(proc.get())) {
    const std::string pid = entry->d_name;
    // Only all-digit entries of /proc are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (processGroupOf(pid) == processGroup && holdsSocket(pid, inodes)) return true;
  }
  return false;
}

}  // namespace zov::testing
