/*
 * Reads two identifiers from a system tree, optionally under a root folder. One is the MAC address
 * of the qualifying sysfs interface with the lowest index; the other is a serial taken from the
 * machine-id file. Helpers read the first line of small regular files without following a final
 * link, parse whole-line numbers and colon-separated MAC text, and trim whitespace.
 */
#include "platform/machine_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/unique_dir.h"
#include "platform/unique_fd.h"

namespace zov::platform {
namespace {

std::string underRoot(const std::string& root, const std::string& path) {
  // An empty root or "/" leaves the path unchanged; "/mnt/" with "/etc/machine-id" gives
  // "/mnt/etc/machine-id".
  if (root.empty() || root == "/") return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// The first line of a small file, without its line end; nullopt when it cannot be read.
std::optional<std::string> readFirstLine(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then refuses;
  // O_NOFOLLOW refuses a final link.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  char buffer[256];
  // One read of at most 255 bytes, so a longer first line comes back cut.
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n < 0) return std::nullopt;
  std::string text(buffer, static_cast<size_t>(n));
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text;
}

std::optional<long> readNumber(const std::string& path) {
  auto text = readFirstLine(path);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  // The whole line must be the number: "1" passes, while "" and "1 " are refused.
  if (end == text->c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::optional<std::array<uint8_t, 6>> parseMac(const std::string& text) {
  std::array<uint8_t, 6> mac{};
  unsigned parts[6];
  int consumed = 0;
  // %n records how many characters were consumed, and requiring that to equal the text's length
  // refuses trailing text. %2x also accepts one-digit parts.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%n", &parts[0], &parts[1], &parts[2], &parts[3],
                  &parts[4], &parts[5], &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size()) {
    return std::nullopt;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(parts[i]);
  return mac;
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::optional<std::array<uint8_t, 6>> primaryMacAddress(const std::string& root) {
  const std::string netFolder = underRoot(root, "/sys/class/net");
  const UniqueDir dir(::opendir(netFolder.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::array<uint8_t, 6>> best;
  long bestIndex = LONG_MAX;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = netFolder + "/" + name;
    struct stat info {};
    // stat follows the device link; an interface without one is skipped.
    if (::stat((base + "/device").c_str(), &info) != 0) continue;  // virtual interface
    // Only interfaces whose type reads 1 and whose addr_assign_type reads 0 are kept; an
    // unreadable file also skips the interface.
    if (readNumber(base + "/type") != 1L || readNumber(base + "/addr_assign_type") != 0L) continue;
    const auto index = readNumber(base + "/ifindex");
    // The lowest ifindex wins whatever order readdir gives; on equal indexes the first one seen
    // stays.
    if (!index || *index >= bestIndex) continue;
    const auto address = readFirstLine(base + "/address");
    if (!address) continue;
    const auto mac = parseMac(*address);
    if (!mac) continue;
    // best and bestIndex change together only after the address parses, so an interface with a bad
    // address cannot claim the index.
    best = mac;
    bestIndex = *index;
  }
  return best;
}

std::optional<std::string> platformSerialNumber(const std::string& root) {
  // /etc/machine-id is tried first and the D-Bus copy second; an unreadable or blank file falls
  // through to the next.
  for (const char* source : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const auto line = readFirstLine(underRoot(root, source));
    if (!line) continue;
    const std::string id = trimmed(*line);
    if (id.empty()) continue;
    // Keeps the first 23 characters of the trimmed id and trims again; a 32-character id gives 23
    // characters.
    return trimmed(id.substr(0, 23));
  }
  return std::nullopt;
}

}  // namespace zov::platform
