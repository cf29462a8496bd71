/*
 * Pins down the policy's behaviour through its public calls: the code, retryable flag and action
 * for each error type, and how the retry limits count per type and per segment. It also checks
 * that the reset calls clear only what they should, and the errno-to-status chain that the file
 * code relies on. Each test builds a fresh policy, so no counts carry over between tests.
 */
#include "download_engine/download_error_policy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

namespace gde {
namespace {

// One classification expectation: the error type and code sent in, and the status code, retryable
// flag and action that should come back.
struct ClassifyCase {
  const char* name;
  int32_t type;
  int32_t code;
  int32_t expectedCode;
  uint32_t retryable;
  int32_t action;
};

// Lets gtest print a case by its name instead of dumping raw bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class ClassifyOnce : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyOnce, MapsTypeToCodeRetryableAndAction) {
  const ClassifyCase& c = GetParam();
  DownloadErrorPolicy policy;
  // The fourth field is the progress-mark slot and the fifth is the segment; segment 3 is unused
  // here because only one error is sent per policy.
  EXPECT_EQ(policy.classifyError(DownloadError{c.type, c.code, "m", 0, 3}), c.action);
  DLEStatusStruct status;
  policy.getLastStatus(&status);
  EXPECT_EQ(status.code, c.expectedCode);
  EXPECT_EQ(status.retryable, c.retryable);
  EXPECT_EQ(status.action, c.action);
  // The extended code always echoes the incoming code; for file-system errors this holds because
  // mapFileSystemError copies the same number.
  EXPECT_EQ(status.extendedCode, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ClassifyOnce,
    ::testing::Values(
        ClassifyCase{"NoError", 0, 0, 0, 1, 7}, ClassifyCase{"FileAccessDenied", 1, 13, -20, 1, 0},
        ClassifyCase{"FileOther", 1, 10030, -70, 0, 0}, ClassifyCase{"FileNoRoom", 1, 10020, -30, 1, 0},
        ClassifyCase{"FileBadPath", 1, 514, -80, 1, 0}, ClassifyCase{"WritePermission", 2, 0, -20, 1, 0},
        ClassifyCase{"DiskFull", 3, 0, -30, 1, 0}, ClassifyCase{"HttpFailure", 4, 0, -40, 0, 2},
        ClassifyCase{"HttpOtherStatus", 5, 500, -40, 0, 2}, ClassifyCase{"NotFound", 6, 404, -4, 0, 2},
        ClassifyCase{"Unreachable", 7, 0, -50, 1, 0}, ClassifyCase{"ConnectionFirst", 8, 0, -45, 1, 1},
        ClassifyCase{"TimeoutFirst", 9, 0, -45, 1, 1}, ClassifyCase{"ServerAuth", 10, 401, -7, 1, 0},
        ClassifyCase{"ProxyAuth", 11, 407, -8, 1, 0}, ClassifyCase{"IntermittentFirst", 12, 503, -40, 1, 1},
        ClassifyCase{"ParseFirst", 13, 0, -40, 1, 1}, ClassifyCase{"RedirectLoop", 14, 0, -40, 0, 2},
        ClassifyCase{"DeadConnections", 15, 503, -45, 1, 0}, ClassifyCase{"OtherNetwork", 16, 0, -40, 0, 2},
        ClassifyCase{"ValidationFirst", 17, 417, -60, 1, 1}, ClassifyCase{"NotInitialised", 18, 0, -40, 0, 2},
        ClassifyCase{"UnknownType", 42, 0, -40, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

class CountedType : public ::testing::TestWithParam<int32_t> {};

TEST_P(CountedType, TwelveRetriesThenThirteenthPausesAndCountingRestarts) {
  DownloadErrorPolicy policy;
  // Twelve retries, then the 13th pauses; the 14th retries again because reaching the limit set
  // the count back to zero.
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(policy.classifyError({GetParam(), 0, "", 0, 0}), 1) << i;
  EXPECT_EQ(policy.classifyError({GetParam(), 0, "", 0, 0}), 0);
  EXPECT_EQ(policy.classifyError({GetParam(), 0, "", 0, 0}), 1);
}

INSTANTIATE_TEST_SUITE_P(Intermittent, CountedType, ::testing::Values(8, 9, 12, 13));

// After twelve each of types 8 and 12, types 9 and 13 start at count 1 and retry, while the 13th
// of 8 and of 12 each pause.
TEST(DownloadErrorPolicy, CountsEachIntermittentTypeApart) {
  DownloadErrorPolicy policy;
  for (int i = 0; i < 12; ++i) {
    policy.classifyError({8, 0, "", 0, 0});
    policy.classifyError({12, 0, "", 0, 0});
  }
  EXPECT_EQ(policy.classifyError({9, 0, "", 0, 0}), 1);
  EXPECT_EQ(policy.classifyError({13, 0, "", 0, 0}), 1);
  EXPECT_EQ(policy.classifyError({8, 0, "", 0, 0}), 0);
  EXPECT_EQ(policy.classifyError({12, 0, "", 0, 0}), 0);
}

// Progress erases the counts of 8 and 9, so twelve more of each retry instead of the next one
// pausing.
TEST(DownloadErrorPolicy, DataBetweenErrorsClearsIntermittentCountsOnly) {
  DownloadErrorPolicy policy;
  for (int i = 0; i < 12; ++i) {
    policy.classifyError({8, 0, "", 0, 0});
    policy.classifyError({9, 0, "", 0, 0});
  }
  policy.resetIntermittentErrors();
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(policy.classifyError({8, 0, "", 0, 0}), 1);
    ASSERT_EQ(policy.classifyError({9, 0, "", 0, 0}), 1);
  }
  // Type 7 is not intermittent: progress does not clear its count (its action is 0 anyway).
  policy.classifyError({7, 0, "", 0, 0});
  policy.resetIntermittentErrors();
  // The pause here comes from type 7 always pausing, not from a count.
  EXPECT_EQ(policy.classifyError({7, 0, "", 0, 0}), 0);
}

// Ten earlier validation failures of segment 3 survive resetRetryCounts, so the next one is the
// 11th and is fatal, while type 12 starts over and retries.
TEST(DownloadErrorPolicy, ResetRetryCountsKeepsValidationCounts) {
  DownloadErrorPolicy policy;
  for (int i = 0; i < 10; ++i) policy.classifyError({17, 417, "", 0, 3});
  for (int i = 0; i < 12; ++i) policy.classifyError({12, 503, "", 0, 0});
  policy.resetRetryCounts();
  EXPECT_EQ(policy.classifyError({12, 503, "", 0, 0}), 1);
  EXPECT_EQ(policy.classifyError({17, 417, "", 0, 3}), 2);
}

// Segments 3 and 4 count apart. After the fatal 11th, a segment's count is back at zero, so its
// next failure retries.
TEST(DownloadErrorPolicy, EleventhValidationFailureOfOneSegmentIsFatal) {
  DownloadErrorPolicy policy;
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(policy.classifyError({17, 417, "", 0, 3}), 1) << i;
    ASSERT_EQ(policy.classifyError({17, 417, "", 0, 4}), 1) << i;
  }
  EXPECT_EQ(policy.classifyError({17, 417, "", 0, 3}), 2);
  EXPECT_EQ(policy.lastStatus().code, -60);
  // A fatal validation failure still reports retryable 1.
  EXPECT_EQ(policy.lastStatus().retryable, 1u);
  EXPECT_EQ(policy.classifyError({17, 417, "", 0, 4}), 2);
  EXPECT_EQ(policy.classifyError({17, 417, "", 0, 3}), 1);
}

TEST(DownloadErrorPolicy, UnrecoverableTypesAreHttpFailuresAndNotFound) {
  // Scans types 0 to 19 so that any newly unrecoverable type breaks the test.
  for (int32_t type = 0; type < 20; ++type) {
    EXPECT_EQ(DownloadErrorPolicy::isUnrecoverableType(type), type == 4 || type == 5 || type == 6) << type;
  }
}

struct ErrnoCase {
  const char* name;
  int err;
  int32_t code;
};

void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << c.name; }

class LinuxFileError : public ::testing::TestWithParam<ErrnoCase> {};

// Runs the same two-step chain the download code uses: errno to engine number, then engine number
// to status.
TEST_P(LinuxFileError, MapsToTheEngineCode) {
  DLEStatusStruct status;
  DownloadErrorPolicy::mapFileSystemError(DownloadErrorPolicy::fileSystemNumberForErrno(GetParam().err),
                                          &status, "/x");
  EXPECT_EQ(status.code, GetParam().code);
  EXPECT_EQ(status.action, 0);
}

INSTANTIATE_TEST_SUITE_P(Errnos, LinuxFileError,
                         ::testing::Values(ErrnoCase{"Access", EACCES, -20},
                                           ErrnoCase{"ReadOnly", EROFS, -20}, ErrnoCase{"Perm", EPERM, -20},
                                           ErrnoCase{"Missing", ENOENT, -80},
                                           ErrnoCase{"NotDir", ENOTDIR, -80}, ErrnoCase{"Loop", ELOOP, -80},
                                           ErrnoCase{"NoSpace", ENOSPC, -30}, ErrnoCase{"Quota", EDQUOT, -30},
                                           ErrnoCase{"TooLong", ENAMETOOLONG, -90},
                                           ErrnoCase{"Io", EIO, -70}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadErrorPolicy, FileSystemMessagesNameThePathGiven) {
  DLEStatusStruct status;
  DownloadErrorPolicy::mapFileSystemError(13, &status, "/tmp/a");
  EXPECT_EQ(status.message,
            "Access is denied to read or write the file (or directory) at the given location: /tmp/a");
  DownloadErrorPolicy policy;
  policy.classifyError({1, 10020, "ignored", 0, 0});
  // classifyError supplies no path, so the message stops at the colon, and the error's own message
  // text is replaced.
  EXPECT_EQ(policy.lastStatus().message, "The disk is full to create file at:");
}

}  // namespace
}  // namespace gde
