/*
 * Drives ThreadProbe with a scripted clock, byte total and backlog to check its transition table,
 * trial alternation, rate arithmetic, steadiness test and backlog damping. Most tests first settle
 * the probe at a known rate and take one step to set the reference average. They then force a
 * state with setState() and feed new samples before the step under test.
 */
#include "download_engine/thread_probe.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace gde {
namespace {

// A probe fed by a scripted clock, byte total and serialization backlog.
class ScriptedProbe {
 public:
  // The sources read these members through this, so assigning bytes, queued or now changes what
  // the next sample sees.
  ScriptedProbe() : probe([this] { return bytes; }, [this] { return queued; }, [this] { return now; }) {}

  // One sample per second at `kbps` thousand bytes per second.
  void feed(uint64_t kbps, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      // One second per sample, so each rate is exactly kbps.
      now += 1;
      bytes += kbps * 1000;
      probe.advance();
    }
  }
  // Fills both windows so that the averages are steady at `kbps`.
  void settle(uint64_t kbps) { feed(kbps, 16); }
  int32_t step(bool* decided) { return probe.step(decided); }

  // Starts above zero; only differences between samples matter.
  uint64_t now = 1000;
  uint64_t bytes = 0;
  uint64_t queued = 0;
  ThreadProbe probe;
};

struct TransitionCase {
  const char* name;
  // from and to are ThreadProbe::State values, result is a ThreadProbe::Result value.
  int32_t from;
  uint64_t nextRate;  // the reference is 1000
  int32_t to;
  int32_t result;
};

// Lets gtest name a failing case instead of printing its bytes.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class ProbeTransition : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(ProbeTransition, FollowsTheTable) {
  const TransitionCase& c = GetParam();
  ScriptedProbe s;
  // Sixteen samples leave only this rate in the rate window and eight equal averages in the other,
  // so the variance is 0 even though the very first sample counted as 0.
  s.settle(1000);
  bool decided = false;
  // The probe starts in kExcite with reference 0 and so a dead band of 0, making 1000 a rise;
  // afterwards the reference is 1000.
  ASSERT_EQ(s.step(&decided), ThreadProbe::kMore);  // from EXCITE against a reference of 0
  ASSERT_TRUE(decided);
  ASSERT_EQ(s.probe.referenceAverage(), 1000u);
  s.probe.setState(c.from);
  s.settle(c.nextRate);
  EXPECT_EQ(s.step(&decided), c.result);
  EXPECT_TRUE(decided);
  EXPECT_EQ(s.probe.state(), c.to);
  EXPECT_EQ(s.probe.referenceAverage(), c.nextRate);
}

// For instance ProbeExciteNegative drops to 800, below 1000 minus the trial band of 50, so the
// state becomes kNop and one thread is removed.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeTransition,
    ::testing::Values(
        TransitionCase{"DampPositive", 0, 1200, 0, 0}, TransitionCase{"DampNegative", 0, 800, 2, 2},
        TransitionCase{"DampEqual", 0, 1000, 0, 0}, TransitionCase{"NopPositive", 1, 1200, 2, 2},
        TransitionCase{"NopNegative", 1, 800, 0, 0}, TransitionCase{"NopEqualOnce", 1, 1000, 1, 1},
        TransitionCase{"ExcitePositive", 2, 1200, 2, 2}, TransitionCase{"ExciteNegative", 2, 800, 0, 0},
        TransitionCase{"ExciteEqual", 2, 1000, 1, 1}, TransitionCase{"ProbeExcitePositive", 3, 1200, 2, 2},
        TransitionCase{"ProbeExciteNegative", 3, 800, 1, 0},
        TransitionCase{"ProbeExciteEqual", 3, 1000, 1, 0}, TransitionCase{"ProbeDampPositive", 4, 1200, 0, 0},
        TransitionCase{"ProbeDampNegative", 4, 800, 1, 2}, TransitionCase{"ProbeDampEqual", 4, 1000, 0, 0},
        // The dead band is 5 % during a trial and 10 % otherwise.
        TransitionCase{"SevenPercentAfterTrialAdditionIsPositive", 3, 1070, 2, 2},
        TransitionCase{"SevenPercentInExciteIsEqual", 2, 1070, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadProbe, SteadyNopAlternatesTrialsStartingWithARemoval) {
  ScriptedProbe s;
  s.settle(1000);
  bool decided = false;
  s.step(&decided);
  s.probe.setState(ThreadProbe::kNop);
  s.feed(1000, 1);
  // The first equal step in kNop only counts; the second reaches 2 and starts a trial.
  EXPECT_EQ(s.step(&decided), ThreadProbe::kKeep);
  s.feed(1000, 1);
  EXPECT_EQ(s.step(&decided), ThreadProbe::kFewer);
  EXPECT_EQ(s.probe.state(), ThreadProbe::kProbeDamp);
  // Leaving the trial by hand keeps lastProbeDirection_, so the next trial adds a thread.
  s.probe.setState(ThreadProbe::kNop);
  s.feed(1000, 1);
  EXPECT_EQ(s.step(&decided), ThreadProbe::kKeep);
  s.feed(1000, 1);
  EXPECT_EQ(s.step(&decided), ThreadProbe::kMore);
  EXPECT_EQ(s.probe.state(), ThreadProbe::kProbeExcite);
}

TEST(ThreadProbe, TwoSamplesInOneSecondGiveRateZero) {
  ScriptedProbe s;
  s.feed(1000, 2);
  EXPECT_EQ(s.probe.currentAverage(), 500u);  // samples 0 (first) and 1000
  s.bytes += 5'000'000;
  s.probe.advance();  // same second
  // The same second gives rate 0 without moving the baseline: (0 + 1000 + 0) / 3 is 333.
  EXPECT_EQ(s.probe.currentAverage(), 333u);
}

TEST(ThreadProbe, ThroughputMovingBeyondTenPercentNeverDecides) {
  ScriptedProbe s;
  s.settle(1000);
  bool decided = false;
  s.step(&decided);
  double rate = 1000;
  for (int i = 0; i < 30; ++i) {
    // A 25 % rise every second keeps the averages spread beyond a tenth of their mean, so decide()
    // stops at its steadiness test.
    rate *= 1.25;
    s.feed(static_cast<uint64_t>(rate), 1);
    if (i < 8) continue;  // the windows still hold the steady past
    ASSERT_EQ(s.step(&decided), ThreadProbe::kKeep) << i;
    ASSERT_FALSE(decided) << i;
  }
}

TEST(ThreadProbe, SerializerBacklogOf501DampsAnd500DoesNot) {
  ScriptedProbe s;
  // The averages so far are 0, 500 and 666, far from steady, so only the backlog can decide.
  s.feed(1000, 3);  // not steady yet
  s.queued = 501;
  bool decided = false;
  EXPECT_EQ(s.step(&decided), ThreadProbe::kFewer);
  EXPECT_TRUE(decided);
  EXPECT_STREQ(s.probe.statistics().probeModeB, "DAMP");
  s.queued = 500;
  // Below the threshold decide() runs, and the unsteady averages leave decided false.
  s.probe.setState(ThreadProbe::kExcite);
  s.step(&decided);
  EXPECT_FALSE(decided);
  EXPECT_STREQ(s.probe.statistics().probeModeB, "NOP");
}

TEST(ThreadProbe, StatisticsNameTheStates) {
  ScriptedProbe s;
  s.settle(2000);
  bool decided = false;
  // From kExcite against reference 0 the steady 2000 is a rise, so the state stays kExcite.
  s.step(&decided);
  DLEProbeStatisticsData stats = s.probe.statistics();
  EXPECT_EQ(stats.currentAverage, 2000u);
  EXPECT_EQ(stats.variance, 0u);
  EXPECT_STREQ(stats.previousState, "EXCITE");
  EXPECT_STREQ(stats.divergence, "Positive Divergence");
  EXPECT_EQ(stats.decided, 1u);
  EXPECT_STREQ(ThreadProbe::stateName(9), "NOP");
}

}  // namespace
}  // namespace gde
