#pragma once

#include <chrono>
#include <cstdint>

namespace gde {

// The engine's fixed numbers, in one place.
constexpr uint32_t kDefaultSegmentSize = 0x200000;
constexpr uint32_t kMinSegmentSize = 0x10000;
constexpr uint32_t kMaxSegmentSize = 0x400000;
constexpr uint32_t kDefaultThreadCount = 12;
constexpr uint32_t kMaxThreadCount = 15;
constexpr uint32_t kChunkFlushBytes = 0x40000;
constexpr const char* kDefaultUserAgent = "Portivo 2.0";
constexpr const char* kDefaultReferer = "Tavix.referer";
constexpr const char* kEngineVersion = "3.0.0.8";
constexpr const char* kPartialSuffix = ".ptvdownload";
constexpr const char* kMetaSuffix = ".ptvd";

constexpr std::chrono::milliseconds kMonitorRound{10};
constexpr std::chrono::milliseconds kPausedExtraSleep{100};
constexpr std::chrono::milliseconds kWorkerIdleWait{100};
// A request that failed is sent again after a growing wait (50 ms, doubled up to 300 ms), so that the
// error policy's 12 silent retries of one request take about 3 s instead of hammering the server.
constexpr std::chrono::milliseconds kRetryBackoffFirst{50};
constexpr std::chrono::milliseconds kRetryBackoffMax{300};
constexpr std::chrono::milliseconds kFailedWriteBackoff{100};
constexpr int kProgressEveryRounds = 20;
constexpr int kRoundCycle = 100;
constexpr int kHangIdleSeconds = 101;
constexpr int kDeadConnectionLimit = 100;

constexpr int kProbeAttempts = 5;
constexpr std::chrono::seconds kProbeBudget{121};
constexpr std::chrono::milliseconds kProbeRetryDelay{100};

// Idle limits of every request, so that none waits for ever.
constexpr std::chrono::seconds kConnectTimeout{60};
constexpr std::chrono::seconds kHeadTimeout{60};
constexpr std::chrono::seconds kLowSpeedTime{120};

}  // namespace gde
