// The packet channel between two processes over real FIFOs in /tmp: this test process on one side, a
// raw-frame peer program (or the channel probe, as another user) on the other.

#include "ipc/comm_bridge_impl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/tests/peer_process.h"
#include "platform/console_user.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace CommunicationBridge {
namespace {

using zov::testing::PeerProcess;
using zov::testing::readFile;
using zov::testing::TempDir;
using zov::testing::writeFile;

// Hashes `bytes` with 64-bit FNV-1a and formats the result as 16 zero-padded lowercase hex digits,
// so a whole 100 KB payload can be compared through one short line printed by the peer.
std::string fnvOf(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

// What the peer prints for a message packet carrying `text`.
std::string packetLine(const std::string& text) {
  // Both printed length fields are the text size plus its NUL, and the hash covers that NUL too.
  // For example, "after" gives "packet 10 65535 6 6 " followed by the hash of the six bytes
  // "after\0".
  return "packet 10 65535 " + std::to_string(text.size() + 1) + " " + std::to_string(text.size() + 1) + " " +
         fnvOf(text + std::string(1, '\0'));
}

// Returns the whole "Umask:" line of /proc/self/status, so two calls compare equal only when the
// process umask did not change between them.
std::string processUmask() {
  const std::string status = readFile("/proc/self/status");
  const size_t at = status.find("Umask:");
  return status.substr(at, status.find('\n', at) - at);
}

class CommBridgeTest : public ::testing::Test {
 protected:
  // Closes before removing the FIFOs, because a closed channel leaves its FIFOs in /tmp. The close
  // result is ignored, since a test may already have closed the channel, in which case it returns
  // -3.
  void TearDown() override {
    bridge_.CloseIPCChannel();
    zov::testing::removeFifos(name_);
  }

  std::string inPath() const { return "/tmp/" + name_ + "_IN"; }
  std::string outPath() const { return "/tmp/" + name_ + "_OUT"; }

  // Both FIFOs in place, as a peer that started first would find them.
  void makeFifos() {
    ASSERT_EQ(::mkfifo(inPath().c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(outPath().c_str(), 0600), 0);
  }

  // The peer of role 1: it reads "_OUT" and writes "_IN".
  std::unique_ptr<PeerProcess> startPeer(std::vector<std::string> steps,
                                         std::optional<zov::platform::UserAccount> user = std::nullopt) {
    // The peer takes its read path first, so it reads our "_OUT" and writes our "_IN"; every later
    // argument is one step it performs in order.
    std::vector<std::string> argv = {ZOV_RAW_FRAME_PEER, outPath(), inPath()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    auto peer = std::make_unique<PeerProcess>(argv, std::move(user));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_TRUE(peer->started());
    return peer;
  }

  // Role 1 with a 20 s wait, long enough for a freshly started peer process to open its ends.
  int open() { return bridge_.CreateIPCChannel(kCommBridgeServer, name_, true, 20000, nullptr, 0); }

  // The next packet, waiting for it; nullopt with the last result when the channel gives none.
  std::optional<CBPacket> nextPacket(int* lastResult = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      CBPacket packet;
      const int result = bridge_.ReadPacket(packet);
      if (lastResult) *lastResult = result;
      if (result == 0) return packet;
      // Only result 1 (nothing waiting yet) is retried, every 2 ms. Any other result, such as -4
      // for a channel that is down and empty, ends the wait at once, and so does passing the 60 s
      // deadline.
      if (result != 1 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Checks the whole end of a channel: one error packet with no id, carrying `text` with its NUL
  // counted in the length, then -4 from both reading and writing.
  void expectChannelDownWith(const char* text) {
    auto packet = nextPacket();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->type, kCBPacketError);
    EXPECT_EQ(packet->id, kCBPacketIdNone);
    EXPECT_EQ(packet->data, text);
    EXPECT_EQ(packet->length, std::string(text).size() + 1);
    int result = 0;
    EXPECT_FALSE(nextPacket(&result).has_value());
    EXPECT_EQ(result, -4);
    EXPECT_EQ(bridge_.WritePacket(messagePacket("late")), -4);
  }

  std::string name_ = zov::testing::uniqueChannelName("cb");
  CommBridgeImpl bridge_;
};

TEST_F(CommBridgeTest, TextOfTheLargestSizeIsSentAndOneByteMoreIsRefusedWithNothingWritten) {
  makeFifos();
  auto peer = startPeer({"open-read", "open-write", "recv=2"});
  ASSERT_EQ(open(), 0);
  // 102399 characters plus the NUL is the largest length the writer accepts; the 102400-character
  // text after it is one byte over and gets result 2.
  const std::string largest(102399, 'a');
  EXPECT_EQ(bridge_.WritePacket(messagePacket(largest)), 0);
  EXPECT_EQ(bridge_.WritePacket(messagePacket(std::string(102400, 'a'))), 2);
  EXPECT_EQ(bridge_.WritePacket(messagePacket("after")), 0);
  // The refused text left nothing in the pipe: the next packet follows the first directly.
  EXPECT_EQ(peer->readLine(), packetLine(largest));
  EXPECT_EQ(peer->readLine(), packetLine("after"));
  EXPECT_EQ(peer->wait(), 0);
}

TEST_F(CommBridgeTest, WriterTakesTheTextUpToItsFirstNulWhateverTheLengthField) {
  makeFifos();
  auto peer = startPeer({"open-read", "open-write", "recv=1"});
  ASSERT_EQ(open(), 0);
  // The length field says 999 and the data holds an embedded NUL, yet the peer receives "head"
  // with length 5.
  CBPacket packet{kCBPacketMessage, kCBPacketIdNone, 999, std::string("head\0tail", 9)};
  EXPECT_EQ(bridge_.WritePacket(packet), 0);
  EXPECT_EQ(peer->readLine(), packetLine("head"));
}

TEST_F(CommBridgeTest, HundredKilobytesReachASlowReaderWhole) {
  makeFifos();
  auto peer = startPeer({"open-read", "open-write", "slow", "recv=1"});
  ASSERT_EQ(open(), 0);
  // The text cycles through A to Z. A peer reading slowly makes the pipe fill, so WritePacket must
  // keep writing the rest until all 100000 bytes and the NUL are through.
  std::string text(100000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
  EXPECT_EQ(bridge_.WritePacket(messagePacket(text)), 0);
  EXPECT_EQ(peer->readLine(), packetLine(text));
  EXPECT_EQ(peer->wait(), 0);
}

TEST_F(CommBridgeTest, PacketsOfAPeerThatExitsComeFirstThenTheReasonThenNothing) {
  makeFifos();
  // The peer sends three packets and then exits with its write end closed. That closed end is what
  // produces the pipe-closed error checked after the three packets.
  auto peer = startPeer({"open-read", "open-write", "send=one", "send-raw=10:7:6f6e650078797a00",
                         "send-raw=12:8:616263"});
  ASSERT_EQ(open(), 0);
  struct Expected {
    uint32_t type;
    uint32_t id;
    std::string data;
  };
  // The expected values are listed in send order: packets queued before the failure are all handed
  // out before the error packet.
  for (const Expected& expected : {Expected{10, 65535, "one"}, Expected{10, 7, "one"}, Expected{12, 8, "abc"}}) {
    auto packet = nextPacket();
    ASSERT_TRUE(packet.has_value()) << expected.data;
    EXPECT_EQ(packet->type, expected.type);
    EXPECT_EQ(packet->id, expected.id);
    EXPECT_EQ(packet->data, expected.data);
    EXPECT_EQ(packet->length, expected.data.size() + 1);
  }
  expectChannelDownWith(CommBridgeImpl::kPipeClosedText);
  EXPECT_EQ(peer->wait(), 0);
  // The reader has already ended the channel, so the first close still joins it and returns 0. The
  // second finds no reader left and returns -3.
  EXPECT_EQ(bridge_.CloseIPCChannel(), 0);
  EXPECT_EQ(bridge_.CloseIPCChannel(), -3);
}

class IncomingLength : public CommBridgeTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(IncomingLength, OutsideTheLimitsBringsTheChannelDown) {
  makeFifos();
  // The peer writes only a header with this length and then holds its ends open. The channel going
  // down therefore comes from the header check, not from an end of stream.
  auto peer = startPeer({"open-read", "open-write", "header=" + std::to_string(GetParam()), "hold"});
  ASSERT_EQ(open(), 0);
  expectChannelDownWith(CommBridgeImpl::kPipeClosedText);
}

// 0 and 102401 lie just outside the lengths a writer can produce (1 to 102400, as the largest-size
// test shows); 0xFFFFFFFF checks that the largest uint32 is refused too.
INSTANTIATE_TEST_SUITE_P(Lengths, IncomingLength, ::testing::Values(0u, 102401u, 0xFFFFFFFFu),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

TEST_F(CommBridgeTest, PeerThatNeverOpensItsWriteEndBringsTheChannelDown) {
  makeFifos();
  // The peer opens only its read end. Our write end therefore opens and CreateIPCChannel returns
  // 0, but nothing will ever be written to our read FIFO.
  auto peer = startPeer({"open-read", "ready", "hold"});
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(peer->readLine(), "ready");
  expectChannelDownWith(CommBridgeImpl::kPipeClosedText);
}

TEST_F(CommBridgeTest, CloseWakesAReaderWaitingForThePeer) {
  makeFifos();
  auto peer = startPeer({"open-read", "open-write", "ready", "wait-eof", "hold"});
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(peer->readLine(), "ready");
  CBPacket packet;
  // An empty queue gives 1 and leaves the output packet at its defaults: type none, length 0.
  EXPECT_EQ(bridge_.ReadPacket(packet), 1);
  EXPECT_EQ(packet.type, kCBPacketNone);
  EXPECT_EQ(packet.length, 0u);
  // The reader is blocked waiting on a live peer; Close must wake it through the eventfd rather
  // than wait for data.
  EXPECT_EQ(bridge_.CloseIPCChannel(), 0);
  // Our write end is closed: the peer sees the end of its stream.
  EXPECT_EQ(peer->readLine(), "eof");
  EXPECT_EQ(bridge_.ReadPacket(packet), -4);
  EXPECT_EQ(bridge_.WritePacket(messagePacket("late")), -4);
  EXPECT_EQ(bridge_.CloseIPCChannel(), -3);
}

TEST_F(CommBridgeTest, ConnectedChannelAnswersFiveAndKeepsItsPeer) {
  makeFifos();
  auto peer = startPeer({"open-read", "open-write", "recv=1"});
  ASSERT_EQ(open(), 0);
  // A second create on a connected bridge returns 5 without touching the open channel, as the
  // write after it shows.
  EXPECT_EQ(bridge_.CreateIPCChannel(kCommBridgeClient, "other", false, 0, nullptr, 0), 5);
  EXPECT_EQ(bridge_.WritePacket(messagePacket("still here")), 0);
  EXPECT_EQ(peer->readLine(), packetLine("still here"));
}

TEST_F(CommBridgeTest, FifosMadeHereAre0600AndTheUmaskStays) {
  const std::string before = processUmask();
  // Role 3 without waiting and with no peer fails with 4, but only after both FIFOs were made,
  // which lets their mode and owner be checked.
  EXPECT_EQ(bridge_.CreateIPCChannel(kCommBridgeClient, name_, false, 0, nullptr, 0), 4);
  EXPECT_EQ(processUmask(), before);
  for (const std::string& path : {inPath(), outPath()}) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << path;
    // Mode 0600 whatever the test runner's umask is, and the umask itself is left unchanged.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(info.st_uid, ::geteuid()) << path;
  }
}

TEST_F(CommBridgeTest, LeftOverFifoOpenToOthersIsTightened) {
  makeFifos();
  ASSERT_EQ(::chmod(inPath().c_str(), 0666), 0);
  // The FIFO is accepted because its owner is this process's user, and the open takes its group
  // and other bits away before giving up with 4.
  EXPECT_EQ(bridge_.CreateIPCChannel(kCommBridgeServer, name_, false, 0, nullptr, 0), 4);
  struct stat info {};
  ASSERT_EQ(::lstat(inPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

struct ArgumentCase {
  const char* name;
  int role;
  // Lets a table row use the fixture's fresh name_, which TearDown then removes.
  std::string channel;  // "<unique>" is replaced by a fresh name
  bool wait;
  uint32_t timeoutMs;
  int expected;
};

// gtest prints a parameter through this function, so a failure shows the row's name instead of raw
// bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class CreateArguments : public CommBridgeTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(CreateArguments, GiveTheirResult) {
  const ArgumentCase& c = GetParam();
  // Every row fails, so each must leave the bridge unconnected with reads answering -4.
  const std::string channel = c.channel == "<unique>" ? name_ : c.channel;
  EXPECT_EQ(bridge_.CreateIPCChannel(c.role, channel, c.wait, c.timeoutMs, nullptr, 0), c.expected);
  EXPECT_FALSE(bridge_.isConnected());
  CBPacket packet;
  EXPECT_EQ(bridge_.ReadPacket(packet), -4);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CreateArguments, ::testing::Values(
    ArgumentCase{"EmptyName", 1, "", true, 1000, -7},
    ArgumentCase{"RoleZero", 0, "<unique>", true, 1000, -7},
    ArgumentCase{"RoleFive", 5, "<unique>", true, 1000, -7},
    ArgumentCase{"Dot", 1, ".", false, 0, -7},
    ArgumentCase{"DotDot", 3, "..", false, 0, -7},
    ArgumentCase{"Slash", 1, "../etc/x", false, 0, -7},
    ArgumentCase{"Nul", 1, std::string("a\0b", 3), false, 0, -7},
    ArgumentCase{"WaitShorterThanOneAttempt", 1, "<unique>", true, 99, 4},
    ArgumentCase{"NoWaitAndNoPeer", 3, "<unique>", false, 0, 4},
    ArgumentCase{"RoleFourNoPeer", 4, "<unique>", false, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// What is planted at one of the two paths before the channel opens.
enum class Plant { kSymlinkToRootFile, kRegularFile, kOtherUsersFifo };

struct PlantCase {
  const char* name;
  Plant plant;
  bool atReadPath;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class PlantedPath : public CommBridgeTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedPath, IsRefusedWithNothingWritten) {
  const PlantCase& c = GetParam();
  auto user = zov::platform::lookupUser("zovtest");
  ZOV_REQUIRE(user.has_value(), "no zovtest account (scripts/setup-test-env.sh)");
  TempDir dir("zov-ipc-plant");
  // A file the symlink case points at; its content must still read "untouched" afterwards.
  const std::string victim = dir / "victim";
  writeFile(victim, "untouched");
  // Our side is role 1: it reads "_IN" and writes "_OUT".
  const std::string planted = c.atReadPath ? inPath() : outPath();
  const std::string other = c.atReadPath ? outPath() : inPath();
  ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
  // Open without blocking, so a read with no writer returns 0 or fails with EAGAIN; that is why
  // the check below accepts any result up to 0.
  int spy = -1;
  switch (c.plant) {
    case Plant::kSymlinkToRootFile:
      ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
      break;
    case Plant::kRegularFile:
      writeFile(planted, "");
      break;
    case Plant::kOtherUsersFifo:
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
      ASSERT_EQ(::chown(planted.c_str(), user->uid, user->gid), 0);
      // A reader on it, so that a write end would open at once.
      spy = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(spy, 0);
      break;
  }
  // A reader on the other FIFO too, so that only the planted path can stop the channel.
  int otherReader = c.atReadPath ? ::open(other.c_str(), O_RDONLY | O_NONBLOCK) : -1;
  // -6 means the planted path was refused outright. With a wait of 1000 ms, a planted file at the
  // write end is not mistaken for a peer that is late.
  EXPECT_EQ(bridge_.CreateIPCChannel(kCommBridgeServer, name_, true, 1000, nullptr, 0), -6);
  EXPECT_FALSE(bridge_.isConnected());
  EXPECT_EQ(readFile(victim), "untouched");
  if (c.plant == Plant::kRegularFile) {
    EXPECT_EQ(readFile(planted), "");
  }
  if (spy >= 0) {
    char byte;
    // Nothing written by the bridge may reach the other user's FIFO.
    EXPECT_LE(::read(spy, &byte, 1), 0) << "nothing reached the planted FIFO";
    ::close(spy);
  }
  if (otherReader >= 0) ::close(otherReader);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Plants, PlantedPath, ::testing::Values(
    PlantCase{"SymlinkAtReadPath", Plant::kSymlinkToRootFile, true},
    PlantCase{"SymlinkAtWritePath", Plant::kSymlinkToRootFile, false},
    PlantCase{"RegularFileAtReadPath", Plant::kRegularFile, true},
    PlantCase{"RegularFileAtWritePath", Plant::kRegularFile, false},
    PlantCase{"OtherUsersFifoAtReadPath", Plant::kOtherUsersFifo, true},
    PlantCase{"OtherUsersFifoAtWritePath", Plant::kOtherUsersFifo, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class ChannelUsers : public CommBridgeTest {
 protected:
  // Both accounts must exist: the peer user the FIFOs are made for, and a third user who must be
  // shut out.
  void SetUp() override {
    user_ = zov::platform::lookupUser("zovtest");
    third_ = zov::platform::lookupUser("nobody");
    ZOV_REQUIRE(user_ && third_, "needs the zovtest and nobody accounts");
  }
  std::optional<zov::platform::UserAccount> user_;
  std::optional<zov::platform::UserAccount> third_;
};

TEST_F(ChannelUsers, PeerUserTalksAndAThirdUserCannotOpenTheFifos) {
  bridge_.setPeerUser(user_->uid);
  // Made for the peer user by this root process, before the peer starts.
  EXPECT_EQ(bridge_.CreateIPCChannel(kCommBridgeServer, name_, false, 0, nullptr, 0), 4);
  for (const std::string& path : {inPath(), outPath()}) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user_->uid) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
  auto intruder = startPeer({"open-read"}, third_);
  // 13 is EACCES: the third user has no access to FIFOs that are 0600 and owned by the peer user.
  EXPECT_EQ(intruder->readLine(), "failed open-read 13");
  auto writer = startPeer({"open-write"}, third_);
  EXPECT_EQ(writer->readLine(), "failed open-write 13");

  // Runs as the peer user, so the FIFOs it finds are owned by that user, which is the owner the
  // bridge accepts next to root.
  auto peer = startPeer({"open-read", "open-write", "send=hello", "recv=1"}, user_);
  ASSERT_EQ(open(), 0);
  auto packet = nextPacket();
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->data, "hello");
  EXPECT_EQ(bridge_.WritePacket(messagePacket("welcome")), 0);
  EXPECT_EQ(peer->readLine(), packetLine("welcome"));
}

TEST_F(ChannelUsers, RootFifoOpenToOthersThatAUserCannotTightenIsRefused) {
  makeFifos();
  ASSERT_EQ(::chmod(inPath().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(outPath().c_str(), 0666), 0);
  // A reader on our write path, so that only the check can stop the channel.
  const int reader = ::open(outPath().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The probe runs role 1 as the peer user with that user as its peer. Root's FIFOs pass the owner
  // check, but their 0666 mode cannot be tightened by a process that is neither root nor their
  // owner.
  PeerProcess probe({ZOV_COMM_BRIDGE_PROBE, "1", name_, std::to_string(user_->uid)}, user_);
  // -6 comes from the check on the existing FIFO, before anything is opened for writing.
  EXPECT_EQ(probe.readLine(), "result -6");
  char byte;
  // The read returns 0 at end of stream or fails with EAGAIN; either way no byte reached the FIFO.
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written";
  ::close(reader);
}

}  // namespace
}  // namespace CommunicationBridge
