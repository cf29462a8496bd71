/*
 * Unit tests of DownloadPreference that need no network or files: the defaults, how merge clamps
 * and takes segment size, thread count, credentials and headers, how splitURL breaks a URL into
 * its parts, and how initFromInput refuses target names that would leave the target folder. Each
 * parameterised suite keeps a name in its case struct; PrintTo and the instantiation's name
 * generator both use it, so a failing case is reported under that name and not as a byte dump.
 */
#include "download_engine/download_preference.h"

#include <gtest/gtest.h>

#include <ostream>

namespace gde {
namespace {

// 0x200000 is 2 MiB; a freshly built preference must already hold the engine defaults, before any
// merge.
TEST(DownloadPreference, DefaultsAreTwoMiBAndTwelveThreads) {
  DownloadPreference pref;
  EXPECT_EQ(pref.segmentSize, 0x200000u);
  EXPECT_EQ(pref.threadCount, 12u);
  EXPECT_EQ(pref.userAgent, "Portivo 2.0");
}

// One merge input and the result expected from it; threadsIn values outside 1..15 leave the
// default of 12 in place.
struct MergeCase {
  const char* name;
  uint32_t segmentIn;
  uint32_t segmentOut;
  uint32_t threadsIn;
  uint32_t threadsOut;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeClamps : public ::testing::TestWithParam<MergeCase> {};

// Every case starts from the defaults, so a refused thread count shows up as 12 and not as a
// leftover from another case.
TEST_P(MergeClamps, SegmentSizeAndThreadCount) {
  DownloadPreference pref;
  DLEPrefStruct in;
  in.segmentSize = GetParam().segmentIn;
  in.threadCount = GetParam().threadsIn;
  pref.merge(in);
  EXPECT_EQ(pref.segmentSize, GetParam().segmentOut);
  EXPECT_EQ(pref.threadCount, GetParam().threadsOut);
}

// Traced: 1000 is below the 0x10000 floor and is raised to it; 8 << 20 (8 MiB) is above 0x400000
// (4 MiB) and is lowered; 4 << 20 equals 0x400000 and is kept; 15 is the largest thread count
// taken, while 16 and 0 fall back to 12.
INSTANTIATE_TEST_SUITE_P(Values, MergeClamps,
                         ::testing::Values(MergeCase{"TinySegmentRaised", 1000, 0x10000, 0, 12},
                                           MergeCase{"HugeSegmentLowered", 8 << 20, 0x400000, 16, 12},
                                           MergeCase{"FourMiBKept", 4 << 20, 0x400000, 15, 15},
                                           MergeCase{"OneThread", 0x10000, 0x10000, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second merge passes an empty proxyPassword, which must not wipe the stored "p", while the
// non-empty serverUserName is taken.
TEST(DownloadPreference, EmptyCredentialsKeepTheStoredOnes) {
  DownloadPreference pref;
  DLEPrefStruct in;
  in.proxyUserName = "u";
  in.proxyPassword = "p";
  pref.merge(in);
  in.proxyPassword.clear();
  in.serverUserName = "s";
  pref.merge(in);
  EXPECT_EQ(pref.proxyPassword, "p");
  EXPECT_EQ(pref.serverUserName, "s");
}

// After B, A and then C are added, index 0 must be A and index 2 must be C, so the rebuilt array
// is not in insertion order; the Evil header's CR LF drops it, which leaves three. replaceHeaders
// = 1 then throws away all earlier headers.
TEST(DownloadPreference, HeadersMergeOrReplaceAndDropInjectedLines) {
  DownloadPreference pref;
  DLEPrefStruct in;
  in.headers = {{"B", "1"}, {"A", "2"}};
  pref.merge(in);
  in.headers = {{"C", "3"}, {"Evil", "x\r\nHost: other"}};
  pref.merge(in);
  ASSERT_EQ(pref.headerArray.size(), 3u);
  EXPECT_EQ(pref.headerArray[0].headerName, "A");
  EXPECT_EQ(pref.headerArray[2].headerName, "C");
  in.headers = {{"D", "4"}};
  in.replaceHeaders = 1;
  pref.merge(in);
  ASSERT_EQ(pref.headerArray.size(), 1u);
  EXPECT_EQ(pref.headerArray[0].headerValue, "4");
}

// For the failing cases only name, url and ok are filled in; the other fields stay empty and are
// never compared.
struct SplitCase {
  const char* name;
  std::string url;
  bool ok;
  std::string host;
  uint32_t port;
  uint32_t secure;
  std::string path;
  std::string fileName;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitUrl : public ::testing::TestWithParam<SplitCase> {};

// tempFileName is the file name plus ".ptvdownload", the partial-file suffix.
TEST_P(SplitUrl, Parts) {
  const SplitCase& c = GetParam();
  DownloadPreference pref;
  ASSERT_EQ(pref.splitURL(c.url), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(pref.host, c.host);
  EXPECT_EQ(pref.port, c.port);
  EXPECT_EQ(pref.secure, c.secure);
  EXPECT_EQ(pref.path, c.path);
  EXPECT_EQ(pref.fileName, c.fileName);
  EXPECT_EQ(pref.tempFileName, c.fileName + ".ptvdownload");
}

// Traced: with no scheme the URL counts as http on port 80; in QueryNotInName the "/" inside the
// query splits neither the path nor the name, and the name stops at "?"; an IPv6 host keeps its
// brackets; 99999 lies above the largest TCP port, 65535.
INSTANTIATE_TEST_SUITE_P(
    Urls, SplitUrl,
    ::testing::Values(SplitCase{"HttpsWithPort", "https://example.test:8443/a/b/file.bin", true,
                                "example.test", 8443, 1, "a/b/file.bin", "file.bin"},
                      SplitCase{"NoScheme", "example.test/x.zip", true, "example.test", 80, 0, "x.zip",
                                "x.zip"},
                      SplitCase{"QueryNotInName", "http://h/pkg.zip?sig=abc/def", true, "h", 80, 0,
                                "pkg.zip?sig=abc/def", "pkg.zip"},
                      SplitCase{"Ipv6", "http://[::1]:8080/f", true, "[::1]", 8080, 0, "f", "f"},
                      SplitCase{"Empty", "", false}, SplitCase{"UserInfo", "https://user:secret@h/f", false},
                      SplitCase{"OtherScheme", "ftp://h/f", false},
                      SplitCase{"BadPort", "http://h:99999/f", false},
                      SplitCase{"PortNotNumber", "http://h:x/f", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  std::string url;
  std::string targetName;
  bool ok;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class TargetName : public ::testing::TestWithParam<NameCase> {};

// The folder is given without a trailing "/" and must be stored with one, so that a file name can
// be appended to it directly.
TEST_P(TargetName, MustNameAFileInTheFolder) {
  DLEInputStruct input;
  input.serverfullpath = GetParam().url;
  input.targetFolder = "/tmp/x";
  input.targetFileName = GetParam().targetName;
  DownloadPreference pref;
  EXPECT_EQ(pref.initFromInput(input), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(pref.targetFolder, "/tmp/x/");
  }
}

// An empty targetName means the name is taken from the URL: a URL ending in "/" gives no name, and
// one ending in ".." gives a name isSafeFileName refuses. A given name is refused when it holds a
// "/" or is "." or "..".
INSTANTIATE_TEST_SUITE_P(Names, TargetName,
                         ::testing::Values(NameCase{"FromUrl", "http://h/a/f.bin", "", true},
                                           NameCase{"Given", "http://h/a/f.bin", "g.bin", true},
                                           NameCase{"UrlEndsInSlash", "http://h/a/", "", false},
                                           NameCase{"DotDotFromUrl", "http://h/a/..", "", false},
                                           NameCase{"Slash", "http://h/f", "../../etc/passwd", false},
                                           NameCase{"DotDot", "http://h/f", "..", false},
                                           NameCase{"Dot", "http://h/f", ".", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gde
