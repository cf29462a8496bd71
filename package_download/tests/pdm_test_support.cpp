/*
 * Support code for the package download tests: log capture, building test packages and trees, and
 * a private /tmp. A gtest global environment registered during static initialisation tries to give
 * the process its own tmpfs on /tmp before the first test. setPrivateTmpWritable later lays a
 * read-only tmpfs over it or removes that cover. CapturingLogger and MemoryLogTarget each format
 * every line into a string, store it under their own mutex and answer exact-match queries later.
 * The other helpers build packages through a Python script, write source trees and compare folders
 * with diff.
 */
#include "package_download/tests/pdm_test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "foundation/logging/log_target_registry.h"
#include "package_download/pdm_logger_holder.h"
#include "testing/private_mounts.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"

namespace zov::testing {

namespace {

// Works in two passes: vsnprintf with no buffer measures the text, then a second call writes it.
// For "%d" with 42, needed is 2, the string is made 3 long for the terminator and cut back to 2.
// The first pass uses a copy because a va_list can be consumed only once.
std::string format(const char* fmt, va_list args) {
  if (fmt == nullptr) return {};
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (needed < 0) return {};
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, args);
  text.resize(static_cast<size_t>(needed));
  return text;
}

// Operations and disk images leave folders under /tmp when a test process dies before it destroys them.
// Each test process gets a /tmp of its own, gone with the process, so no run leaves any behind; the
// tests still look for their own leftovers there. Without the right to mount, the shared /tmp is used.
bool privateTmpMounted = false;  // set before the first test, read by the tests

// True when `path`, as given or resolved, lies in /tmp, where a private /tmp would hide it.
bool isBeneathTmp(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  // The literal prefix check covers paths that realpath cannot resolve; realpath covers links such
  // as /proc/self/exe that point into /tmp.
  if (std::strncmp(path, "/tmp/", 5) == 0) return true;
  char resolved[PATH_MAX];
  return ::realpath(path, resolved) != nullptr && std::strncmp(resolved, "/tmp/", 5) == 0;
}

class PrivateTmp : public ::testing::Environment {
 public:
  void SetUp() override {
    // A checkout or build in /tmp (a fresh clone, say) must stay visible to the test.
    const char* const places[] = {std::getenv("ZOV_SOURCE_DIR"), std::getenv("ZOV_BINARY_DIR"),
                                  "/proc/self/exe"};
    for (const char* path : places) {
      if (isBeneathTmp(path)) {
        std::fprintf(stderr, "note: no private /tmp for this test process (%s lies in /tmp)\n", path);
        return;
      }
    }
    const bool privateChroot = zov::testing::inPrivateChroot();
    // unshare gives the process its own mount namespace, and the tmpfs is mounted only after
    // makeMountsPrivate succeeds; mode=1777 gives the usual world-writable sticky /tmp. If any
    // step fails, privateTmpMounted stays false.
    if (::unshare(CLONE_NEWNS) != 0 || !zov::testing::makeMountsPrivate(privateChroot) ||
        ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
      std::fprintf(stderr, "note: no private /tmp for this test process (errno %d)\n", errno);
      return;
    }
    privateTmpMounted = true;
  }
};

// Registering at namespace scope makes gtest run SetUp once, before any test.
[[maybe_unused]] ::testing::Environment* const privateTmp =
    ::testing::AddGlobalTestEnvironment(new PrivateTmp);

}  // namespace

bool setPrivateTmpWritable(bool writable) {
  if (!privateTmpMounted) return false;
  // Files of the test's servers are open for writing there, so it cannot be remounted read-only:
  // an empty read-only tmpfs covers it for a while instead.
  if (writable) return ::umount2("/tmp", MNT_DETACH) == 0;
  return ::mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

CapturingLogger::CapturingLogger() : qubo::Logger("PDMTest", "", "", "", "") {}

void CapturingLogger::keep(int level, const char* component, const char* extra, const char* fmt,
                           va_list args) {
  CapturedLine line;
  line.level = level;
  // A null component or extra is stored as an empty string, and formatting is done before the lock
  // is taken.
  line.component = component != nullptr ? component : "";
  line.extra = extra != nullptr ? extra : "";
  line.message = format(fmt, args);
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
}

void CapturingLogger::vlog(int level, const char* extra1, const char* /*extra2*/, const char* fmt,
                           va_list args) {
  keep(level, nullptr, extra1, fmt, args);
}

#define ZOV_CAPTURE_IN(method, level_value)                                   \
  void CapturingLogger::method(const char* component, const char* fmt, ...) { \
    va_list args;                                                             \
    va_start(args, fmt);                                                      \
    keep(level_value, component, nullptr, fmt, args);                         \
    va_end(args);                                                             \
  }
// Levels run from 10 for trace to 60 for fatal; the plain methods record no extra, and the others
// record extra1.
ZOV_CAPTURE_IN(traceIn, 10)
ZOV_CAPTURE_IN(debugIn, 20)
ZOV_CAPTURE_IN(infoIn, 30)
#undef ZOV_CAPTURE_IN

#define ZOV_CAPTURE_EXTRA_IN(method, level_value)                                                 \
  void CapturingLogger::method(const char* component, const char* extra1, const char* fmt, ...) { \
    va_list args;                                                                                 \
    va_start(args, fmt);                                                                          \
    keep(level_value, component, extra1, fmt, args);                                              \
    va_end(args);                                                                                 \
  }
ZOV_CAPTURE_EXTRA_IN(warnIn, 40)
ZOV_CAPTURE_EXTRA_IN(errorIn, 50)
ZOV_CAPTURE_EXTRA_IN(fatalIn, 60)
#undef ZOV_CAPTURE_EXTRA_IN

std::vector<CapturedLine> CapturingLogger::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// find returns a level-0 line when nothing matches, so level 0 is the not-found marker.
bool CapturingLogger::hasMessage(const std::string& message) const { return find(message).level != 0; }

CapturedLine CapturingLogger::find(const std::string& message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& line : lines_) {
    if (line.message == message) return line;
  }
  return {};
}

std::string CapturingLogger::dump() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const auto& line : lines_) {
    text +=
        std::to_string(line.level) + " [" + line.component + "] [" + line.extra + "] " + line.message + "\n";
  }
  return text;
}

ScopedPdmLogger::ScopedPdmLogger() {
  // The current PDM logger is passed back as the first argument, with logger_ under the name
  // "PDM"; the destructor passes nullptr and an empty name.
  tavix::PackageDownloadManager::setPDMLogger(tavix::PackageDownloadManager::getPDMLogger(), &logger_, "PDM");
}

ScopedPdmLogger::~ScopedPdmLogger() {
  tavix::PackageDownloadManager::setPDMLogger(tavix::PackageDownloadManager::getPDMLogger(), nullptr, "");
}

MemoryLogTarget::MemoryLogTarget(const char* name) {
  setName(name);
  level_.store(10);
  qubo::LogTargetRegistry::getInstance().registerTarget(this);
}

MemoryLogTarget::~MemoryLogTarget() { qubo::LogTargetRegistry::getInstance().unregisterTarget(this); }

bool MemoryLogTarget::write(int /*level*/, const char*, const char*, const char*, const char*, const char*,
                            const char*, const char* fmt, va_list* args, uint64_t) {
  std::string message;
  // Without arguments, fmt is kept verbatim and percent signs are not expanded. Otherwise a copy
  // of *args is formatted, so the caller's list is not consumed.
  if (args == nullptr) {
    message = fmt != nullptr ? fmt : "";
  } else {
    va_list copy;
    va_copy(copy, *args);
    message = format(fmt, copy);
    va_end(copy);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(message));
  return true;
}

bool MemoryLogTarget::hasMessage(const std::string& message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& line : messages_) {
    if (line == message) return true;
  }
  return false;
}

std::string MemoryLogTarget::dump() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const auto& line : messages_) text += line + "\n";
  return text;
}

std::string pdmTestDataPath(const std::string& name) {
  return std::string(ZOV_PDM_TESTDATA_DIR) + "/" + name;
}

std::string sourceTreePath(const std::string& relative) {
  return std::string(ZOV_PDM_SOURCE_ROOT) + "/" + relative;
}

uint64_t buildTestPackage(const std::string& outFolder, const TestPackageOptions& options) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   pdmTestDataPath("make_test_package.py"),
                                   "--out",
                                   outFolder,
                                   "--type",
                                   options.type,
                                   "--source",
                                   options.source,
                                   "--segment-size",
                                   std::to_string(options.segmentSize)};
  // Optional flags are added only when set, in this fixed order after the required ones.
  if (!options.assetName.empty()) argv.insert(argv.end(), {"--asset-name", options.assetName});
  if (options.absoluteAsset) argv.insert(argv.end(), {"--asset-ref", "abs"});
  if (options.absoluteValidation) argv.insert(argv.end(), {"--validation-ref", "abs"});
  if (!options.urlPrefix.empty()) argv.insert(argv.end(), {"--url-prefix", options.urlPrefix});
  if (!options.withActions) argv.push_back("--no-actions");
  std::string output = runCommandOrThrow(argv);
  // The script's standard output must be the asset size in decimal. std::stoull skips leading
  // whitespace, stops at the trailing newline and throws when no number is there.
  return std::stoull(output);
}

void replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = readFile(path);
  size_t at = text.find(from);
  // On failure ASSERT_NE returns from this void function and leaves the file unchanged; only the
  // first match is replaced.
  ASSERT_NE(at, std::string::npos) << from << " not in " << path;
  text.replace(at, from.size(), to);
  writeFile(path, text);
}

std::string pseudoRandomBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // Seed 0 gives state 1 rather than the zero state, from which the xorshift steps below would
  // produce only zeros.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state & 0xff);
  }
  return bytes;
}

void makeSourceTree(const std::string& root, size_t bigFileSize, bool withLink) {
  // The empty entry creates root itself first, and each parent comes before its children. A folder
  // that already exists is accepted.
  for (const char* folder : {"", "/bin", "/share", "/share/deeper", "/empty"}) {
    std::string path = root + folder;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
  }
  writeFile(root + "/README.txt", "A test package made in " + root + ".\n");
  writeFile(root + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
  writeFile(root + "/share/data.bin", pseudoRandomBytes(bigFileSize, 7));
  writeFile(root + "/share/deeper/Name With Spaces.txt", "spaces\n");
  writeFile(root + "/share/deeper/small.bin", pseudoRandomBytes(1000, 11));
  // The target is relative to share, so it resolves to root/README.txt wherever the tree is
  // copied; if the link already exists, symlink fails and this throws.
  if (withLink && symlink("../README.txt", (root + "/share/readme-link").c_str()) != 0) {
    throw std::runtime_error("symlink in " + root);
  }
}

std::vector<std::string> foldersUnderTmpHolding(const std::string& name, const std::string& content) {
  std::vector<std::string> found;
  DIR* tmp = opendir("/tmp");
  if (tmp == nullptr) return found;
  while (dirent* entry = readdir(tmp)) {
    std::string folder = std::string("/tmp/") + entry->d_name;
    // Skips ".", ".." and hidden entries; an entry that is not a folder simply fails the lstat
    // below.
    if (entry->d_name[0] == '.') continue;
    std::string candidate = folder + "/" + name;
    struct stat info;
    // lstat does not follow a symbolic link named `name`, so only a real file with equal content
    // counts.
    if (lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && readFile(candidate) == content) {
      found.push_back(folder);
    }
  }
  closedir(tmp);
  return found;
}

std::string diffTrees(const std::string& a, const std::string& b) {
  CommandResult result = runCommand({"diff", "-r", "--no-dereference", a, b});
  if (result.exitCode == 0) return {};
  // --no-dereference compares links as links. A nonzero exit with no output still returns text, so
  // an empty result always means the trees are equal.
  return result.output.empty() ? "diff failed" : result.output;
}

}  // namespace zov::testing
