// The event client against the recording event service (HTTPS on loopback, test CA trusted through
// `caFile`): the posted document, the result of every answer, the identity rules, the environments and
// the proxy with BasicAuth.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "analytics/ets_api.h"
#include "analytics/ets_manager.h"
#include "testing/recording_logger.h"
#include "testing/services/recording_event_service.h"
#include "testing/services/tinyproxy_server.h"
#include "testing/temp_dir.h"

namespace {

using zov::testing::RecordedEvent;
using zov::testing::RecordingEventService;
using zov::testing::ScopedSettings;

// Generous for a loaded machine under a sanitizer; the silent-service cases set the short time-out.
constexpr int kPostTimeout = 20;
// The time-out in seconds for the cases where the service never answers, so each of those tests
// waits about 2 s instead of 20.
constexpr int kShortTimeout = 2;

class EventClient : public ::testing::Test {
 protected:
  void SetUp() override { useSettings(""); }
  // Shutdown also frees every event, buffer and descriptor id that the test was handed.
  void TearDown() override { EXPECT_EQ(ETS_Shutdown(), 0); }

  // Replaces the settings text; posts see a new host or time-out only after the next ETS_Init,
  // because init reads them.
  void useSettings(const std::string& extra, int timeoutSeconds = kPostTimeout) {
    settings_.reset();
    settings_.emplace("eventServiceHost = " + service_.host() + "\ncaFile = " + service_.caFile() +
                      "\neventServiceTimeout = " + std::to_string(timeoutSeconds) +
                      "\nhttpsProxy =\nhttps_proxy =\n" + extra);
  }

  // ETS_Init with `environment` and the descriptor every event of the bootstrapper uses.
  const char* start(int environment = 7) {
    EXPECT_EQ(ETS_Init(&logger_, environment, nullptr, nullptr), 0);
    const char* descriptor = nullptr;
    EXPECT_EQ(ETS_CreateClientAppDescriptor(&descriptor, "nxdc_client", "2.1.0.108", "nxdc"), 0);
    return descriptor;
  }

  // Creates an event with the sub code NULL_SUB_CODE and no optional fields.
  char* newEvent(const char* code = "NXDC_TEST") {
    char* guid = nullptr;
    EXPECT_EQ(ETS_CreateEvent(&guid, code, "NULL_SUB_CODE", nullptr, nullptr, nullptr, nullptr), 0);
    return guid;
  }

  RecordingEventService service_;
  std::optional<ScopedSettings> settings_;
  zov::testing::RecordingLogger logger_;
};

TEST_F(EventClient, PostsOneWellFormedEventWithItsParametersInOrder) {
  const char* descriptor = start();
  char* guid = nullptr;
  // The empty action code and the null TID are expected to produce no elements; the user GUID and
  // the blob with markup characters must come back unchanged.
  ASSERT_EQ(ETS_CreateEvent(&guid, "NXDC_BOOTSTRAP_DL_START", "NULL_SUB_CODE", "user-1", "", nullptr, "b<&>"), 0);
  ASSERT_EQ(ETS_AddEventProperty(guid, "Same", "1"), 0);
  // A repeated name is kept as a second parameter in its place, not merged with the first.
  ASSERT_EQ(ETS_AddEventProperty(guid, "Same", "2"), 0);
  ASSERT_EQ(ETS_AddEventProperty(guid, "Odd", "a & b < c > \" ' \xc3\xa9"), 0);
  ASSERT_EQ(ETS_AddEventProperty(guid, "Empty", ""), 0);
  ASSERT_EQ(ETS_SendEvent(descriptor, guid, 1), 0);

  const auto events = service_.events();
  ASSERT_EQ(events.size(), 1u);
  const RecordedEvent& event = events[0];
  EXPECT_TRUE(event.problems.empty()) << ::testing::PrintToString(event.problems);
  EXPECT_EQ(event.elements, (std::vector<std::string>{"eventGuid", "eventDts", "eventCode", "eventSubCode",
                                                      "eventSource", "userGuid", "blob", "eventParamData"}));
  EXPECT_EQ(event.field("eventGuid"), guid);
  EXPECT_EQ(event.field("eventCode"), "NXDC_BOOTSTRAP_DL_START");
  EXPECT_EQ(event.field("eventSource"), "nxdc.nxdc_client.2.1.0.108");
  EXPECT_EQ(event.field("blob"), "b<&>");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Same", "1"}, {"Same", "2"}, {"Odd", "a & b < c > \" ' \xc3\xa9"}, {"Empty", ""},
      {"TimeStamp", event.field("eventDts")}};
  EXPECT_EQ(event.params, expected);
  EXPECT_EQ(event.headers.at("user-agent"), "TavixApp");
}

TEST_F(EventClient, AnEventWithoutPropertiesCarriesOnlyItsTimeStamp) {
  const char* descriptor = start();
  char* guid = newEvent();
  ASSERT_EQ(ETS_SendEvent(descriptor, guid, 1), 0);
  const auto events = service_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].problems.empty()) << ::testing::PrintToString(events[0].problems);
  EXPECT_EQ(events[0].elements, (std::vector<std::string>{"eventGuid", "eventDts", "eventCode", "eventSubCode",
                                                          "eventSource", "eventParamData"}));
  // The only parameter is the TimeStamp that the post itself adds.
  ASSERT_EQ(events[0].params.size(), 1u);
  EXPECT_EQ(events[0].params[0].first, "TimeStamp");
}

struct AnswerCase {
  std::string name;
  std::function<void(RecordingEventService&)> setUp;
  int expected;
  // This is 0 when the service is stopped and no connection is made.
  size_t recorded;  // posts the service saw
};

class EventClientAnswers : public EventClient, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(EventClientAnswers, GiveTheirResultCodeWithoutRetry) {
  GetParam().setUp(service_);
  // The time-out case needs the short time-out set before start, because init reads it.
  if (GetParam().expected == kETSTimedOut) useSettings("", kShortTimeout);
  const char* descriptor = start();
  char* guid = newEvent();
  EXPECT_EQ(ETS_SendEvent(descriptor, guid, 1), GetParam().expected) << logger_.all();
  const auto events = service_.events();
  ASSERT_EQ(events.size(), GetParam().recorded) << "no retry beyond the connector's own";
  for (const auto& event : events) EXPECT_TRUE(event.problems.empty()) << ::testing::PrintToString(event.problems);
  if (GetParam().expected != 0) {
    // A failed send leaves the event pending: the same buffer can be sent again.
    service_.answerWith(200);
    // A stopped service stays stopped, so the resend is not tried.
    if (GetParam().recorded == 0) return;  // the service is gone
    useSettings("");
    // Re-initialising restores the 20 s time-out for the resend.
    ETS_Init(&logger_, 7, nullptr, nullptr);
    EXPECT_EQ(ETS_SendEvent(descriptor, guid, 1), 0);
    const auto again = service_.events();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[1].problems.empty()) << ::testing::PrintToString(again[1].problems);
    // The first, failed post already added one TimeStamp, so the resent event carries two
    // parameters.
    EXPECT_EQ(again[1].params.size(), 2u) << "each post adds its own TimeStamp";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EventClientAnswers,
    ::testing::Values(
        AnswerCase{"Ok", [](RecordingEventService& s) { s.answerWith(200); }, kETSSuccess, 1},
        AnswerCase{"BadRequestIsAFailure", [](RecordingEventService& s) { s.answerWith(400); }, kETSPostFailed, 1},
        AnswerCase{"NotFound", [](RecordingEventService& s) { s.answerWith(404); }, kETSPostFailed, 1},
        AnswerCase{"ServerError", [](RecordingEventService& s) { s.answerWith(500); }, kETSPostFailed, 1},
        AnswerCase{"SlowButInTime",
                   [](RecordingEventService& s) { s.answerSlowly(std::chrono::milliseconds(300)); }, kETSSuccess, 1},
        AnswerCase{"NeverAnswersTimesOut", [](RecordingEventService& s) { s.neverAnswer(); }, kETSTimedOut, 1},
        AnswerCase{"StoppedRefuses", [](RecordingEventService& s) { s.stop(); }, kETSPostFailed, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(EventClient, FindsEventsByTheirBufferAndDescriptorsByTheirId) {
  const char* descriptor = start();
  char* guid = newEvent();
  const std::string copy = guid;
  // A copy of the GUID text lives at another address, and events are found by address, so the
  // lookup fails.
  EXPECT_EQ(ETS_AddEventProperty(copy.c_str(), "A", "1"), kETSNoSuchEvent);
  EXPECT_EQ(ETS_SendEvent(descriptor, copy.c_str(), 1), kETSNoSuchEvent);

  const std::string unknownDescriptor = "00000000-0000-0000-0000-000000000000";
  // An unknown descriptor id puts the event back as pending and posts nothing.
  EXPECT_EQ(ETS_SendEvent(unknownDescriptor.c_str(), guid, 1), kETSNoDescriptor);
  EXPECT_TRUE(service_.events().empty());
  EXPECT_EQ(ETS_SendEvent(descriptor, guid, 1), 0) << "the event stayed pending";
  // After a successful post the record has moved to the sent map.
  EXPECT_EQ(ETS_SendEvent(descriptor, guid, 1), kETSNoSuchEvent) << "a sent event is no longer pending";
  EXPECT_EQ(service_.events().size(), 1u);
}

TEST_F(EventClient, RefusesMissingArguments) {
  const char* descriptor = start();
  char* guid = nullptr;
  // Each call lacks exactly one argument or has an empty code, and each is refused before the
  // manager does any work.
  EXPECT_EQ(ETS_CreateEvent(&guid, "", "SUB", nullptr, nullptr, nullptr, nullptr), kETSMissingArgument);
  EXPECT_EQ(ETS_CreateEvent(&guid, "CODE", nullptr, nullptr, nullptr, nullptr, nullptr), kETSMissingArgument);
  EXPECT_EQ(ETS_CreateEvent(nullptr, "CODE", "SUB", nullptr, nullptr, nullptr, nullptr), kETSMissingArgument);
  EXPECT_EQ(ETS_SetProxyCredentials("user", nullptr), kETSMissingArgument);
  EXPECT_EQ(ETS_CreateClientAppDescriptor(&descriptor, "a", nullptr, "c"), kETSMissingArgument);
  guid = newEvent();
  EXPECT_EQ(ETS_AddEventProperty(guid, nullptr, "v"), kETSMissingArgument);
  EXPECT_EQ(ETS_SendEvent(nullptr, guid, 1), kETSMissingArgument);
}

TEST_F(EventClient, ShutdownWithoutInitAndTwiceIsHarmless) {
  EXPECT_EQ(ETS_Shutdown(), 0);
  EXPECT_EQ(ETS_Shutdown(), 0);
}

struct EnvironmentCase {
  std::string name;
  int environment;
  std::string query;
};

class EventClientEnvironments : public EventClient, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(EventClientEnvironments, PostToTheirRestPath) {
  const char* descriptor = start(GetParam().environment);
  ASSERT_EQ(ETS_SendEvent(descriptor, newEvent(), 1), 0);
  const auto events = service_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].path, "/hsmessaging/rest");
  EXPECT_EQ(events[0].query, GetParam().query);
}

INSTANTIATE_TEST_SUITE_P(Table, EventClientEnvironments,
                         ::testing::Values(EnvironmentCase{"Zero", 0, ""}, EnvironmentCase{"Qa", 2, ""},
                                           EnvironmentCase{"Qa2", 3, "env=qa2"},
                                           EnvironmentCase{"PrProd", 5, "env=PR-Prod"},
                                           EnvironmentCase{"Eight", 8, ""}, EnvironmentCase{"Negative", -1, ""}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EventClient, EnvironmentHostsAreSettingsOfTheirOwn) {
  // The development host points nowhere useful; the others keep the common host.
  useSettings("eventServiceHost.dev = 127.0.0.1:1\n");
  const char* descriptor = start(1);
  EXPECT_EQ(ETS_SendEvent(descriptor, newEvent(), 1), kETSPostFailed);
  EXPECT_TRUE(service_.events().empty());
  // Init replaces only the endpoint and time-out, so the descriptor registered earlier still works
  // under environment 7.
  ETS_Init(&logger_, 7, nullptr, nullptr);
  EXPECT_EQ(ETS_SendEvent(descriptor, newEvent(), 1), 0);
}

struct ProxyCase {
  std::string name;
  // No value means ETS_SetProxyCredentials is never called.
  std::optional<std::pair<std::string, std::string>> credentials;
  int expected;
};

class EventClientThroughProxy : public EventClient, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(EventClientThroughProxy, AnswersBasicAuthWithTheStoredCredentials) {
  zov::testing::TinyproxyOptions options;
  options.user = "proxyuser";
  options.password = "proxy-secret";
  zov::testing::TinyproxyServer proxy(options);
  // The proxy demands BasicAuth; with no user the post gets kETSProxyAuthRequired, with a wrong
  // password kETSPostFailed, and only with the right pair does the event reach the service.
  useSettings("httpsProxy = " + proxy.url() + "\nnoProxy =\n");
  const char* descriptor = start();
  if (GetParam().credentials) {
    ASSERT_EQ(ETS_SetProxyCredentials(GetParam().credentials->first.c_str(), GetParam().credentials->second.c_str()),
              0);
  }
  EXPECT_EQ(ETS_SendEvent(descriptor, newEvent(), 1), GetParam().expected) << logger_.all();
  EXPECT_EQ(service_.events().size(), GetParam().expected == 0 ? 1u : 0u);
  // Neither the stored password nor the wrong one may appear anywhere in the log.
  EXPECT_EQ(logger_.all().find("proxy-secret"), std::string::npos) << "the password is never logged";
  EXPECT_EQ(logger_.all().find("wrong-secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    BasicAuth, EventClientThroughProxy,
    ::testing::Values(ProxyCase{"NoUser", std::nullopt, kETSProxyAuthRequired},
                      ProxyCase{"WrongPassword", std::make_pair("proxyuser", "wrong-secret"), kETSPostFailed},
                      ProxyCase{"RightCredentials", std::make_pair("proxyuser", "proxy-secret"), kETSSuccess}),
    [](const auto& info) { return info.param.name; });

}  // namespace
