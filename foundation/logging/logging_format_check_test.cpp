// Every printf-style logging call is checked by the compiler: a probe file with one wrong call per
// line is compiled with the project's compiler, and each line must draw a format warning.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/precondition.h"

// Passed to posix_spawn so the compiler runs with this process's environment, including PATH.
extern char** environ;

namespace qubo {
namespace {

using zov::testing::readFile;
using zov::testing::TempDir;
using zov::testing::writeFile;

struct ProbeCase {
  const char* name;
  // It must be one statement that fits on one line, since each case occupies exactly one probe
  // line.
  const char* call;  // a statement using `logger` (a qubo::Logger) or `registry`, with a wrong argument
};

// A function-local static keeps one vector whose order fixes each case's probe line, for both the
// suite setup and the instantiation. -Wformat=2 includes -Wformat-nonliteral, which is why the
// dynamicText case also warns.
const std::vector<ProbeCase>& probeCases() {
  static const std::vector<ProbeCase> cases = {
      {"Trace", "logger.trace(\"%d\", \"text\");"},
      {"Debug", "logger.debug(\"%s\", 42);"},
      {"Info", "logger.info(\"%s\");"},
      {"WarnExtraIsNotTheFormat", "logger.warn(\"%d\", \"%d\", \"text\");"},
      {"Error", "logger.error(\"E\", \"%d\", 1.5);"},
      {"Fatal", "logger.fatal(\"E\", \"%lu\", 1);"},
      {"Log", "logger.log(30, \"a\", \"b\", \"%s\", 1);"},
      {"TraceIn", "logger.traceIn(\"C\", \"%d\", \"text\");"},
      {"DebugIn", "logger.debugIn(\"C\", \"%s\", 1);"},
      {"InfoIn", "logger.infoIn(\"C\", \"%d %d\", 1);"},
      {"WarnIn", "logger.warnIn(\"C\", \"E\", \"%s\", 1);"},
      {"ErrorIn", "logger.errorIn(\"C\", \"E\", \"%p\", 1);"},
      {"FatalIn", "logger.fatalIn(\"C\", \"E\", \"%d\", \"x\");"},
      {"NonLiteralFormat", "logger.info(dynamicText);"},
  };
  return cases;
}

// The build folder (ZOV_BINARY_DIR, else the folder above this program's) and a value of its CMake cache.
std::string buildFolder() {
  // ZOV_BINARY_DIR wins over the executable's location.
  if (const char* binary = std::getenv("ZOV_BINARY_DIR")) return binary;
  char self[4096] = {};
  // readlink does not write a terminating null; the zeroed buffer, one byte of which is never
  // filled, supplies it. A program at build/tests/x gives build.
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "";
  return std::filesystem::path(self).parent_path().parent_path();
}

std::string cacheValue(const std::string& key) {
  std::ifstream cache(buildFolder() + "/CMakeCache.txt");
  // Matches "KEY:TYPE=value" lines; "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++" yields
  // "/usr/bin/c++". A missing cache or key gives "".
  const std::regex entry("^" + key + ":[A-Z]+=(.+)$");
  for (std::string line; std::getline(cache, line);) {
    std::smatch match;
    if (std::regex_match(line, match, entry)) return match[1];
  }
  return "";
}

class FormatAttributes : public ::testing::TestWithParam<ProbeCase> {
 protected:
  // One compiler run for all cases: the probe's line numbers name the cases.
  static void SetUpTestSuite() {
    // The statics are allocated on the heap before the early return, so each test can dereference
    // them even when no compiler is found.
    compiler_ = new std::string(cacheValue("CMAKE_CXX_COMPILER"));
    diagnostics_ = new std::string;
    lineOf_ = new std::vector<int>;
    const char* fromEnvironment = std::getenv("ZOV_SOURCE_DIR");
    const std::string source = fromEnvironment ? fromEnvironment : cacheValue("CMAKE_HOME_DIRECTORY");
    // dir_ stays null here, which TearDownTestSuite's delete accepts.
    if (compiler_->empty() || source.empty()) return;
    dir_ = new TempDir("zov-format");
    std::ostringstream probe;
    probe << "#include \"foundation/logging/logger.h\"\n"
          << "#include \"foundation/logging/log_target_registry.h\"\n"
          << "void probe(qubo::Logger& logger, const char* dynamicText) {\n";
    int line = 4;
    for (const auto& c : probeCases()) {
      probe << "  " << c.call << "\n";
      lineOf_->push_back(line++);
    }
    probe << "}\n";
    const std::string file = *dir_ / "probe.cpp";
    const std::string errors = *dir_ / "errors.txt";
    writeFile(file, probe.str(), 0644);
    const std::string include = "-I" + source;
    // -fsyntax-only produces no object file, only diagnostics.
    std::vector<std::string> args = {*compiler_, "-std=c++20", "-fsyntax-only", "-Wformat=2", include, file};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The compiler's standard error goes to errors.txt, which is read back after it exits.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      // Waiting makes sure errors.txt is complete before it is read.
      waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    *diagnostics_ = readFile(errors);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete compiler_;
    delete diagnostics_;
    delete lineOf_;
  }

  static TempDir* dir_;
  static std::string* compiler_;
  static std::string* diagnostics_;
  static std::vector<int>* lineOf_;
};

TempDir* FormatAttributes::dir_ = nullptr;
std::string* FormatAttributes::compiler_ = nullptr;
std::string* FormatAttributes::diagnostics_ = nullptr;
std::vector<int>* FormatAttributes::lineOf_ = nullptr;

// Failure output shows the probe statement instead of the raw struct bytes.
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.call; }

TEST_P(FormatAttributes, WrongArgumentDrawsAFormatWarning) {
  ZOV_REQUIRE(!compiler_->empty(), "no CMake cache to take the compiler from");
  size_t index = 0;
  while (probeCases()[index].name != GetParam().name) ++index;
  // For example "probe.cpp:6:" for the third case. The dot is escaped next, and the search is
  // unanchored, so the compiler's full path before it still matches.
  const std::string where = "probe.cpp:" + std::to_string((*lineOf_)[index]) + ":";
  const std::regex warning(std::regex_replace(where, std::regex(R"([.])"), R"(\.)") +
                           R"(\d+: warning: .*\[-Wformat)");
  EXPECT_TRUE(std::regex_search(*diagnostics_, warning)) << GetParam().call << "\n" << *diagnostics_;
}

INSTANTIATE_TEST_SUITE_P(Calls, FormatAttributes, ::testing::ValuesIn(probeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qubo
