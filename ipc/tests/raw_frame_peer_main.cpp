// The other end of a packet channel for the tests: a separate process that speaks the wire format
// byte by byte, without the channel's code. Arguments name the FIFO it reads and the one it writes,
// then the steps it runs in order:
//   open-read / open-write      open that FIFO (blocking until the other side opens its end)
//   send=TEXT                   one message packet carrying TEXT
//   send-size=N                 one message packet carrying N letters 'a'
//   send-raw=TYPE:ID:HEX        a header {TYPE, ID, length of the bytes} and the bytes given in hex
//   header=LENGTH               a header announcing LENGTH payload bytes, and nothing after it
//   recv=N                      reads N packets; prints "packet TYPE ID LENGTH SIZE FNV" for each
//   slow                        later reads take 512 bytes at a time with a pause in between
//   ready                       prints "ready"
//   hold                        waits until its standard input closes
//   wait-eof                    reads until the other side closes its write end; prints "eof"
// Every failure prints "failed STEP ERRNO" and exits with 1. Output is flushed after each line.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int readFd = -1;
int writeFd = -1;
bool slow = false;

[[noreturn]] void fail(const std::string& step) {
  std::printf("failed %s %d\n", step.c_str(), errno);
  std::fflush(stdout);
  std::_Exit(1);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void writeAll(const std::string& bytes, const std::string& step) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(writeFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(step);
    done += static_cast<size_t>(n);
  }
}

std::string header(uint32_t type, uint32_t id, uint32_t length) {
  std::string bytes;
  for (uint32_t value : {type, id, length})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

void readAll(char* out, size_t size, const std::string& step) {
  size_t done = 0;
  while (done < size) {
    size_t want = size - done;
    if (slow && want > 512) want = 512;
    ssize_t n = ::read(readFd, out + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(step);
    done += static_cast<size_t>(n);
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

uint32_t littleEndian(const unsigned char* in) {
  return in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
}

uint64_t fnv1a(const char* data, size_t size) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s READ_FIFO WRITE_FIFO STEP...\n", argv[0]);
    return 2;
  }
  const std::string readPath = argv[1];
  const std::string writePath = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "open-read") {
      readFd = ::open(readPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (readFd < 0) fail(step);
    } else if (step == "open-write") {
      writeFd = ::open(writePath.c_str(), O_WRONLY | O_CLOEXEC);
      if (writeFd < 0) fail(step);
    } else if (startsWith(step, "send=")) {
      const std::string text = step.substr(5);
      writeAll(header(10, 65535, static_cast<uint32_t>(text.size() + 1)) + text + std::string(1, '\0'), step);
    } else if (startsWith(step, "send-size=")) {
      const std::string text(std::stoul(step.substr(10)), 'a');
      writeAll(header(10, 65535, static_cast<uint32_t>(text.size() + 1)) + text + std::string(1, '\0'), step);
    } else if (startsWith(step, "send-raw=")) {
      const std::string spec = step.substr(9);
      const size_t first = spec.find(':');
      const size_t second = spec.find(':', first + 1);
      const std::string bytes = fromHex(spec.substr(second + 1));
      writeAll(header(static_cast<uint32_t>(std::stoul(spec.substr(0, first))),
                      static_cast<uint32_t>(std::stoul(spec.substr(first + 1, second - first - 1))),
                      static_cast<uint32_t>(bytes.size())) +
                   bytes,
               step);
    } else if (startsWith(step, "header=")) {
      writeAll(header(10, 65535, static_cast<uint32_t>(std::stoul(step.substr(7)))), step);
    } else if (startsWith(step, "recv=")) {
      for (unsigned long n = std::stoul(step.substr(5)); n > 0; --n) {
        unsigned char head[12];
        readAll(reinterpret_cast<char*>(head), sizeof head, step);
        const uint32_t length = littleEndian(head + 8);
        std::vector<char> payload(length);
        readAll(payload.data(), length, step);
        char line[160];
        std::snprintf(line, sizeof line, "packet %u %u %u %zu %016" PRIx64, littleEndian(head), littleEndian(head + 4),
                      length, payload.size(), fnv1a(payload.data(), payload.size()));
        say(line);
      }
    } else if (step == "slow") {
      slow = true;
    } else if (step == "ready") {
      say("ready");
    } else if (step == "hold") {
      char byte;
      while (::read(0, &byte, 1) > 0) {
      }
    } else if (step == "wait-eof") {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(readFd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno != EINTR) fail(step);
      }
      say("eof");
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
