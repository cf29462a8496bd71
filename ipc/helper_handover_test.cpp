// The helper step that hands over: the fake helper (a separate program) started by the real launch
// path checks the token and pid on its own, accepts, and receives REINIT. Once it succeeded, the
// step does nothing more in this process.

#include <gtest/gtest.h>

#include <string>

#include "bootstrapper/zov_session_proxy.h"
#include "ipc/helper_handshake.h"
#include "ipc/tests/fake_helper_install.h"
#include "ipc/tests/peer_process.h"

namespace {

using zov::testing::FakeHelperInstall;

TEST(HelperHandover, HelperAcceptsTheTokenThenLearnsItsNextName) {
  FakeHelperInstall helper;
  helper.install("accept");
  ZOVSessionProxy session;
  session.helperBridge = std::make_unique<CommBridgeImpl>();
  session.setPtvHelperPipeName("next-helper-name");

  ASSERT_EQ(helperLaunch(&session), 0);
  EXPECT_TRUE(session.helperLaunched.load());
  EXPECT_TRUE(session.helperBridge->isConnected());
  helperSendReinit(&session);
  EXPECT_EQ(session.helperBridgeName(), "next-helper-name");
  helperCloseChannel(&session);
  EXPECT_FALSE(session.helperBridge->isConnected());

  // The helper reads REINIT and ends; its record is complete once it wrote its last line.
  std::vector<std::string> record;
  for (int i = 0; i < 3000 && (record.empty() || record.back().rfind("reinit", 0) != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    record = helper.record();
  }
  ASSERT_EQ(record.size(), 3u) << ::testing::PrintToString(record);
  EXPECT_EQ(record[1], "auth token-ok pid-ok");
  EXPECT_EQ(record[2], "reinit next-helper-name");
  zov::testing::removeFifos(record[0].substr(std::string("args --pipename=").size()));

  // Handed over: a second step starts nothing.
  EXPECT_EQ(helperLaunch(&session), 0);
  EXPECT_EQ(helper.record().size(), 3u);

  // Without a name from the command line, REINIT names a new GUID.
  session.setPtvHelperPipeName("");
  helperSendReinit(&session);
  EXPECT_EQ(session.helperBridgeName().size(), 36u);
}

}  // namespace
