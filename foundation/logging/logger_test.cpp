/*
 * These tests drive Logger and the registry together through real file targets that write into a
 * private temporary folder. They cover register and unregister results with open and close counts,
 * the columns each Logger call writes, dropped null arguments, message truncation, component
 * replacement, verbatim formatted dispatch, overriding vlog, level names, and logging while
 * targets come and go. The registry is a process-wide singleton, and a name stays in it once used,
 * so each test makes its own target names. Expected strings are the columns after the time stamp,
 * with the thread column shown as TID.
 */
#include "foundation/logging/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/log_level.h"
#include "foundation/logging/log_target_default.h"
#include "foundation/logging/log_target_registry.h"
#include "foundation/logging/tests/log_test_support.h"
#include "testing/temp_dir.h"

namespace qubo {
namespace {

using zov::testing::columnsOf;
using zov::testing::readLines;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;

// A real file target that also counts how often the registry opened and closed it.
class CountingTarget : public LogTargetDefault {
 public:
  using LogTargetDefault::LogTargetDefault;
  // Counts each call, including one where the base open then fails.
  bool open() override {
    ++opens;
    return LogTargetDefault::open();
  }
  bool close() override {
    ++closes;
    return LogTargetDefault::close();
  }
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
};

// Each test gets target names of its own and a private folder; no console user, so no marker file of
// the machine changes a level.
class RegistryTest : public ::testing::Test {
 protected:
  // Joins the stem, the process id and the fixture's counter, for example "ZOV-1234-0", so two
  // targets made in one test never share a name unless the test passes the same name.
  std::string uniqueName(const char* stem) {
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
  }
  // A failed configure is recorded as a test failure, but the target is still returned,
  // unregistered.
  std::unique_ptr<CountingTarget> makeTarget(const std::string& name, const char* file) {
    auto target = std::make_unique<CountingTarget>(name.c_str());
    EXPECT_TRUE(target->configure(file, dir_.path().c_str()));
    return target;
  }
  std::vector<std::string> lines(const char* file) const { return readLines(dir_ / file); }

  // Every fixture holds the same singleton, so targets left registered by one test stay visible to
  // later ones.
  LogTargetRegistry& registry_ = LogTargetRegistry::getInstance();
  // A console user that does not exist keeps any machine marker file from changing the levels
  // these tests expect.
  ScopedSettings settings_{"consoleUser=zov-no-such-account\n"};
  TempDir dir_{"zov-registry"};
  int counter_ = 0;
};

// The logger finds its targets on every call, not at construction. The "lost" line reaches no file
// because nothing is registered under the name yet.
TEST_F(RegistryTest, LoggerMadeBeforeItsTargetWritesOnceTheTargetIsRegistered) {
  const std::string name = uniqueName("ZOV");
  Logger logger(name.c_str(), "", "NXD", "ZOV", "Facade");
  auto target = makeTarget(name, "ZOV.log");
  logger.info("lost");
  EXPECT_TRUE(lines("ZOV.log").empty());
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  logger.info("kept");
  ASSERT_EQ(lines("ZOV.log").size(), 1u);
  EXPECT_EQ(columnsOf(lines("ZOV.log")[0]), " | [INFO] |  | NXD | ZOV | Facade |  |  | TID | kept");
  EXPECT_TRUE(registry_.unregisterTarget(target.get()));
}

// The second registration calls open() again but adds no list entry and no reference, so one
// unregistration closes the target.
TEST_F(RegistryTest, RegisteringTwiceListsAndCountsOnceButOpensTwice) {
  const std::string name = uniqueName("TWICE");
  auto target = makeTarget(name, "twice.log");
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  EXPECT_EQ(target->opens, 2);
  EXPECT_EQ(target->getRefCount(), 1);
  Logger(name.c_str()).info("once");
  EXPECT_EQ(lines("twice.log").size(), 1u);
  EXPECT_TRUE(registry_.unregisterTarget(target.get()));
  EXPECT_EQ(target->closes, 1);
  EXPECT_EQ(target->getRefCount(), 0);
}

// configure rejects this file name in the temporary folder, so open() fails at registration and no
// reference is taken. A null target is refused outright.
TEST_F(RegistryTest, TargetThatCannotOpenIsNotListed) {
  const std::string name = uniqueName("BROKEN");
  CountingTarget target(name.c_str());
  EXPECT_FALSE(target.configure("a/b.log", dir_.path().c_str()));
  EXPECT_FALSE(registry_.registerTarget(&target));
  EXPECT_EQ(target.getRefCount(), 0);
  EXPECT_FALSE(registry_.registerTarget(nullptr));
}

// Walks through each outcome in the order of unregisterTarget's contract: null, unknown name,
// pointer not listed, last reference, then an empty list.
TEST_F(RegistryTest, UnregisterResults) {
  const std::string name = uniqueName("UNREG");
  auto listed = makeTarget(name, "listed.log");
  auto stranger = makeTarget(name, "stranger.log");
  auto neverNamed = makeTarget(uniqueName("NEVER"), "never.log");
  EXPECT_FALSE(registry_.unregisterTarget(nullptr));
  EXPECT_TRUE(registry_.unregisterTarget(neverNamed.get())) << "a name never registered";
  ASSERT_TRUE(registry_.registerTarget(listed.get()));
  EXPECT_FALSE(registry_.unregisterTarget(stranger.get())) << "a pointer not in its name's list";
  EXPECT_TRUE(registry_.unregisterTarget(listed.get())) << "the last reference closes";
  EXPECT_EQ(listed->closes, 1);
  // The name stays in the map with an empty list, so a second unregistration is false rather than
  // true.
  EXPECT_FALSE(registry_.unregisterTarget(listed.get())) << "the name stays, with an empty list";
  Logger(name.c_str()).info("after");
  EXPECT_TRUE(lines("listed.log").empty());
}

// Each target gets its own copy of every line, in call order.
TEST_F(RegistryTest, TwoTargetsUnderOneNameBothGetEveryLine) {
  const std::string name = uniqueName("PAIR");
  auto first = makeTarget(name, "first.log");
  auto second = makeTarget(name, "second.log");
  ASSERT_TRUE(registry_.registerTarget(first.get()));
  ASSERT_TRUE(registry_.registerTarget(second.get()));
  Logger logger(name.c_str());
  logger.info("one");
  logger.error("E", "two");
  for (const char* file : {"first.log", "second.log"}) {
    const auto written = lines(file);
    ASSERT_EQ(written.size(), 2u) << file;
    EXPECT_EQ(columnsOf(written[1]), " | [ERROR] |  |  |  |  | E |  | TID | two");
  }
  registry_.unregisterTarget(first.get());
  registry_.unregisterTarget(second.get());
}

// Each row is one logging call of a logger "ROW" with the tags t1, NXD, ZOV, Facade; the expected
// columns after the time, or empty when the call must write nothing.
struct CallCase {
  // Also used as the suffix of the generated test name.
  const char* name;
  std::function<void(Logger&)> call;
  // An empty string means the call must write no line at all.
  const char* expected;
};

class LoggerCalls : public RegistryTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(LoggerCalls, WritesTheColumnsOrNothing) {
  const std::string name = uniqueName("ROW");
  auto target = makeTarget(name, "row.log");
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  Logger logger(name.c_str(), "t1", "NXD", "ZOV", "Facade");
  GetParam().call(logger);
  const auto written = lines("row.log");
  if (*GetParam().expected == '\0') {
    // gtest evaluates the streamed message only when the check fails, so written[0] is read only
    // when a line exists.
    EXPECT_TRUE(written.empty()) << written[0];
  } else {
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(columnsOf(written[0]), GetParam().expected);
  }
  registry_.unregisterTarget(target.get());
}

// A named null pointer rather than a literal, passed through member pointers below.
const char* const kNoFormat = nullptr;

// Calls through member pointers skip the compiler's format check, which rightly refuses a null format.
using PlainCall = void (Logger::*)(const char*, ...);
using ComponentCall = void (Logger::*)(const char*, const char*, ...);
using ComponentExtraCall = void (Logger::*)(const char*, const char*, const char*, ...);

// The BelowLevel rows expect no line because, with these settings, the target writes neither trace
// nor debug. Level 45 matches no constant, so it shows ALL, and null extras give empty columns.
INSTANTIATE_TEST_SUITE_P(
    Slots, LoggerCalls,
    ::testing::Values(CallCase{"TraceBelowLevel", [](Logger& l) { l.trace("t"); }, ""},
                      CallCase{"DebugBelowLevel", [](Logger& l) { l.debug("d"); }, ""},
                      CallCase{"Info", [](Logger& l) { l.info("n=%d %s", 5, "x"); },
                               " | [INFO] | t1 | NXD | ZOV | Facade |  |  | TID | n=5 x"},
                      CallCase{"WarnNullExtraIsEmptyColumn", [](Logger& l) { l.warn(nullptr, "w"); },
                               " | [WARN] | t1 | NXD | ZOV | Facade |  |  | TID | w"},
                      CallCase{"ErrorExtra", [](Logger& l) { l.error("E42", "e%c", '!'); },
                               " | [ERROR] | t1 | NXD | ZOV | Facade | E42 |  | TID | e!"},
                      CallCase{"FatalExtra", [](Logger& l) { l.fatal("F", "f"); },
                               " | [FATAL] | t1 | NXD | ZOV | Facade | F |  | TID | f"},
                      CallCase{"LogOddLevelShowsAll", [](Logger& l) { l.log(45, "a", "b", "m"); },
                               " | [ALL] | t1 | NXD | ZOV | Facade | a | b | TID | m"},
                      CallCase{"LogNullExtras", [](Logger& l) { l.log(kLogNone, nullptr, nullptr, "m"); },
                               " | [NONE] | t1 | NXD | ZOV | Facade |  |  | TID | m"},
                      CallCase{"InfoNullFormatDropped",
                               [](Logger& l) {
                                 // A call through a member pointer carries no format attribute, so
                                 // the null format compiles without a warning.
                                 PlainCall info = &Logger::info;
                                 (l.*info)(kNoFormat);
                               },
                               ""},
                      CallCase{"InfoInReplacesTag4", [](Logger& l) { l.infoIn("ProductInfo", "p"); },
                               " | [INFO] | t1 | NXD | ZOV | ProductInfo |  |  | TID | p"},
                      CallCase{"ErrorInExtra", [](Logger& l) { l.errorIn("C", "E1", "x"); },
                               " | [ERROR] | t1 | NXD | ZOV | C | E1 |  | TID | x"},
                      CallCase{"WarnInNullExtraDropped",
                               [](Logger& l) {
                                 // Unlike warn, warnIn drops the line when extra1 is null.
                                 ComponentExtraCall warnIn = &Logger::warnIn;
                                 (l.*warnIn)("C", nullptr, "x");
                               },
                               ""},
                      CallCase{"InfoInNullComponentDropped",
                               [](Logger& l) {
                                 ComponentCall infoIn = &Logger::infoIn;
                                 (l.*infoIn)(nullptr, "x");
                               },
                               ""},
                      CallCase{"TraceInBelowLevel", [](Logger& l) { l.traceIn("C", "x"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A 5000-character argument comes out as 4094 characters, so the cut happens somewhere between
// formatting and the file.
TEST_F(RegistryTest, LongMessageIsCutTo4094Characters) {
  const std::string name = uniqueName("LONG");
  auto target = makeTarget(name, "long.log");
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  Logger(name.c_str()).info("%s", std::string(5000, 'm').c_str());
  const auto written = lines("long.log");
  ASSERT_EQ(written.size(), 1u);
  // The text after the last " | " is the message, which is safe here because the message is only
  // 'm' characters.
  EXPECT_EQ(written[0].substr(written[0].rfind(" | ") + 3), std::string(4094, 'm'));
  registry_.unregisterTarget(target.get());
}

// tag4_ itself never changes: the next plain call writes Facade again.
TEST_F(RegistryTest, ComponentReplacesTag4ForOneLineOnly) {
  const std::string name = uniqueName("COMP");
  auto target = makeTarget(name, "comp.log");
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  Logger logger(name.c_str(), "", "", "", "Facade");
  logger.infoIn("ProductInfo", "a");
  logger.info("b");
  const auto written = lines("comp.log");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(columnsOf(written[0]), " | [INFO] |  |  |  | ProductInfo |  |  | TID | a");
  EXPECT_EQ(columnsOf(written[1]), " | [INFO] |  |  |  | Facade |  |  | TID | b");
  registry_.unregisterTarget(target.get());
}

// If "%d %s %n" were expanded as a format, it would read missing arguments. The test shows it is
// written unchanged, and that null extras become empty columns.
TEST_F(RegistryTest, FormattedMessageKeepsPercentSigns) {
  const std::string name = uniqueName("FMT");
  auto target = makeTarget(name, "fmt.log");
  ASSERT_TRUE(registry_.registerTarget(target.get()));
  registry_.dispatchFormatted(name.c_str(), kLogInfo, "", "", "", "", nullptr, nullptr, "100%d %s %n", 0);
  const auto written = lines("fmt.log");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(columnsOf(written[0]), " | [INFO] |  |  |  |  |  |  | TID | 100%d %s %n");
  registry_.unregisterTarget(target.get());
}

// A logger derived elsewhere replaces vlog and must see the lines of trace ... log.
class Recording : public Logger {
 public:
  using Logger::Logger;
  // Records only the level and writes nothing, so "NOWHERE" needs no target.
  void vlog(int level, const char*, const char*, const char*, va_list) override { levels.push_back(level); }
  std::vector<int> levels;
};

// Seven plain calls give seven levels. infoIn adds none because the ...In calls bypass vlog.
TEST(LoggerVirtuals, PlainCallsGoThroughVlog) {
  Recording logger("NOWHERE");
  logger.trace("a");
  logger.debug("a");
  logger.info("a");
  logger.warn(nullptr, "a");
  logger.error("x", "a");
  logger.fatal("x", "a");
  logger.log(33, "x", "y", "a");
  logger.infoIn("C", "not through vlog");
  EXPECT_EQ(logger.levels, (std::vector<int>{10, 20, 30, 40, 50, 60, 33}));
}

TEST(LogLevels, NamesAsInTheLine) {
  EXPECT_STREQ(logLevelName(10), "TRACE");
  EXPECT_STREQ(logLevelName(20), "DEBUG");
  EXPECT_STREQ(logLevelName(30), "INFO");
  EXPECT_STREQ(logLevelName(40), "WARN");
  EXPECT_STREQ(logLevelName(50), "ERROR");
  EXPECT_STREQ(logLevelName(60), "FATAL");
  EXPECT_STREQ(logLevelName(70), "NONE");
  EXPECT_STREQ(logLevelName(0), "ALL");
  EXPECT_STREQ(logLevelName(31), "ALL");
}

// Threads log while another thread registers, unregisters and deletes targets under the same name:
// no line may reach a deleted target (ASan, TSan), and the target that stays sees every line.
TEST_F(RegistryTest, LoggingWhileTargetsComeAndGo) {
  // The churn thread builds a target on its stack, registers and unregisters it, and destroys it
  // at the end of each round. A line dispatched to it after destruction would show up under ASan
  // or TSan as a use after free or a race.
  const std::string name = uniqueName("CHURN");
  auto steady = makeTarget(name, "steady.log");
  ASSERT_TRUE(registry_.registerTarget(steady.get()));
  constexpr int kThreads = 6;
  constexpr int kLinesEach = 300;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; !stop.load(); ++round) {
      // The configure and registration results go unchecked: the test only needs churn, and
      // steady's count is what it measures.
      CountingTarget passing(name.c_str());
      passing.configure("passing.log", dir_.path().c_str());
      registry_.registerTarget(&passing);
      registry_.unregisterTarget(&passing);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      Logger logger(name.c_str());
      for (int i = 0; i < kLinesEach; ++i) logger.info("t%d line %d", t, i);
    });
  }
  for (auto& writer : writers) writer.join();
  // Stop is set only after every writer has joined, so the churn runs during all the writing.
  stop = true;
  churn.join();
  // With 6 threads writing 300 lines each, steady must hold exactly 1800 lines.
  EXPECT_EQ(lines("steady.log").size(), static_cast<size_t>(kThreads * kLinesEach));
  registry_.unregisterTarget(steady.get());
}

}  // namespace
}  // namespace qubo
