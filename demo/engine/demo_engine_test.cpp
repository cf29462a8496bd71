// The demo installer engine as the installer meets it: loaded with dlopen, its entry points looked up
// by name, pim_startWorkflow run against the demo package service (nginx over HTTPS) with a scripted
// progress callback, the machine-wide folders in a private root.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bootstrapper/pim_api.h"
#include "demo/service/demo_package_service.h"
#include "platform/launch_agent.h"
#include "testing/services/loopback_port.h"
#include "testing/services/tinyproxy_server.h"
#include "testing/temp_dir.h"

namespace zov::demo {
namespace {

using zov::testing::readFile;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;

// The fields the tests inspect from each progress record, with recoverable reduced to a bool.
struct Seen {
  int32_t phase;
  float progress;
  int32_t errorCode;
  bool recoverable;
};

// The progress callback: records every record and answers what the test's script says. The engine
// calls it on the thread that runs pim_startWorkflow, which is the test's own.
struct Script {
  // Chooses the reply to each record from that record and all records seen so far, the current one
  // included; when empty, the callback answers continue.
  std::function<int32_t(const PIMProgressInfo&, const std::vector<Seen>&)> answer;
  std::vector<Seen> seen;
  // Handed to the engine as c_str pointers, so these strings must stay unchanged while install
  // runs.
  std::string proxyUser;
  std::string proxyPassword;
};
// Global because the callback is a plain function pointer with no user data; SetUp points it at
// the fixture's script and TearDown clears it.
Script* currentScript = nullptr;

int32_t scriptedCallback(PIMProgressInfo* info) {
  Script& script = *currentScript;
  // The record is stored before the script is asked, so the vector passed to answer already ends
  // with the current record.
  script.seen.push_back({info->phase, info->progress, info->errorCode, info->recoverable != 0});
  const int32_t answer = script.answer ? script.answer(*info, script.seen) : PIM_ANSWER_CONTINUE;
  // Credentials are filled in only when the answer retries error 212; this is how
  // ProxyCredentialsGivenOnRetryAreUsed supplies the proxy login.
  if (answer == PIM_ANSWER_RETRY && info->errorCode == 212) {
    info->proxyUserName = script.proxyUser.c_str();
    info->proxyPassword = script.proxyPassword.c_str();
  }
  return answer;
}

// Sets or clears an environment variable while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Saves any previous value so the destructor can restore it, or unset the variable if it was
    // not set; a null value unsets the variable while the object lives.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Keeps the pointer as given, so the name must outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The cdn/secure element appears only when a base is given, and faults appear only when non-empty,
// inside a demo element that the engine reads for injected failures.
std::string applicationXml(const std::string& downloadUrl, const std::string& faults = "",
                           const std::string& cdnSecure = "") {
  return "<application>" + (cdnSecure.empty() ? "" : "<cdn><secure>" + cdnSecure + "</secure></cdn>") +
         "<name>Nimbrel</name><version>2.0.0.0</version><packageSets><packageSet><packages>"
         "<package><downloadUrl>" +
         downloadUrl + "</downloadUrl></package></packages></packageSet></packageSets>" +
         (faults.empty() ? "" : "<demo>" + faults + "</demo>") + "</application>";
}

class DemoEngineTest : public ::testing::Test {
 protected:
  // One package service serves the built engine and client to every test in the suite and is
  // deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    DemoServiceOptions options;
    options.enginePath = ZOV_DEMO_ENGINE;
    options.clientPath = ZOV_DEMO_CLIENT;
    service_ = new DemoPackageService(options);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    // rootPrefix moves the machine-wide folders under this test's own root, and caFile gives the
    // engine the service's TLS authority.
    settings_.emplace("rootPrefix = " + root_.path() + "\ncaFile = " + service_->tlsAuthority() + "\n");
    // RTLD_LOCAL keeps the engine's symbols out of the global scope, so the entry points are
    // reached only through dlsym.
    handle_ = ::dlopen(ZOV_DEMO_ENGINE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    start_ = reinterpret_cast<PIMStartWorkflowFn>(::dlsym(handle_, PIM_START_WORKFLOW_SYMBOL));
    getStatus_ = reinterpret_cast<PIMGetInstallStatusFn>(::dlsym(handle_, PIM_GET_INSTALL_STATUS_SYMBOL));
    freeString_ = reinterpret_cast<PIMFreeStringFn>(::dlsym(handle_, PIM_FREE_STRING_SYMBOL));
    ASSERT_TRUE(start_ && getStatus_ && freeString_);
    currentScript = &script_;
  }
  void TearDown() override {
    currentScript = nullptr;
    // handle_ stays null when dlopen failed in SetUp, so dlclose runs only on a real handle.
    if (handle_) ::dlclose(handle_);
  }

  int32_t install(const std::string& applicationXml, const char* proxyUser = "",
                  const char* proxyPassword = "") {
    // The proxy credentials default to empty strings, not null; the output struct starts zeroed.
    PIMWorkflowData data{0, scriptedCallback, applicationXml.c_str(), proxyUser, proxyPassword};
    PIMWorkflowOutput output{};
    return start_(&data, &output);
  }

  std::string status() {
    char* text = nullptr;
    // An empty status leaves text null, which reads back as an empty string; the engine's own
    // pim_freeString must then reset the pointer to null.
    getStatus_(&text);
    std::string copy = text != nullptr ? text : "";
    freeString_(&text);
    EXPECT_EQ(text, nullptr);
    return copy;
  }

  // Collapses runs of equal phases, so repeated progress records count once: phases a, b, b, b, c
  // give a, b, c.
  std::vector<int32_t> phases() const {
    std::vector<int32_t> result;
    for (const Seen& s : script_.seen) {
      if (result.empty() || result.back() != s.phase) result.push_back(s.phase);
    }
    return result;
  }

  // Must match the folder the engine resolves for its client folder under rootPrefix.
  std::string clientFolder() const { return root_ / "opt/Tavix Nimbrel"; }
  std::string payloadUrl() const { return service_->baseUrl() + "/nxd/client.zip"; }

  static DemoPackageService* service_;
  // Declared before settings_, so settings_ is destroyed before root_.
  TempDir root_{"zov-engine-root"};
  std::optional<ScopedSettings> settings_;
  void* handle_ = nullptr;
  PIMStartWorkflowFn start_ = nullptr;
  PIMGetInstallStatusFn getStatus_ = nullptr;
  PIMFreeStringFn freeString_ = nullptr;
  Script script_;
};

DemoPackageService* DemoEngineTest::service_ = nullptr;

TEST_F(DemoEngineTest, InstallsClientSignedEngineInstalledPackagesAndLaunchAgent) {
  // A relative package URL lies behind the entry's cdn/secure base.
  ASSERT_EQ(install(applicationXml("/nxd/client.zip", "", service_->baseUrl())), PIM_RESULT_SUCCESS)
      << status();
  // Repeats of a phase are collapsed, so this fixes only the order of phases, not how many
  // progress records arrive.
  EXPECT_EQ(phases(), (std::vector<int32_t>{PIM_PHASE_DOWNLOAD_STARTED, PIM_PHASE_PROGRESS,
                                            PIM_PHASE_DOWNLOAD_ENDED, PIM_PHASE_INSTALL_STARTED,
                                            PIM_PHASE_NO_CANCEL_PROGRESS, PIM_PHASE_INSTALL_FINISHED}));
  // Progress never decreases across all records and ends at 100, the scale of the callback's
  // records.
  for (size_t i = 1; i < script_.seen.size(); ++i)
    EXPECT_GE(script_.seen[i].progress, script_.seen[i - 1].progress);
  EXPECT_EQ(script_.seen.back().progress, 100.0f);

  const std::string client = clientFolder() + "/NXD/Nimbrel.app/Contents/MacOS/Nimbrel";
  struct stat info {};
  ASSERT_EQ(::stat(client.c_str(), &info), 0);
  // The execute bit must survive extraction and the rename into place.
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_EQ(readFile(client), readFile(ZOV_DEMO_CLIENT));
  // The installed engines are the maker-signed file, signature and all, not the loaded bytes.
  const std::string signedEngine = readFile(service_->servedEnginePath());
  // The common folder's engine, under the private root.
  EXPECT_EQ(readFile(root_ / "var/lib/Tavix/Tavix Desktop Common/Core/TavixPIM.dylib"), signedEngine);
  EXPECT_EQ(readFile(clientFolder() + "/Core/TavixPIM.dylib"), signedEngine);
  const std::string packages = readFile(clientFolder() + "/Core/installed_packages.xml");
  EXPECT_NE(packages.find("<name>NXDC</name>"), std::string::npos) << packages;
  EXPECT_NE(packages.find("<version>2.0.0.0</version>"), std::string::npos) << packages;
  // The launch agent is written into the user-unit folder below the root.
  const std::string unit = readFile(root_ / "usr/lib/systemd/user/" + zov::platform::kNxdLaunchAgentUnit);
  EXPECT_NE(unit.find("ExecStart=\"" + client + "\""), std::string::npos) << unit;
  // A successful install leaves no status text.
  EXPECT_EQ(status(), "");
}

// Served is the real payload, missing is a path the service does not serve, and unreachable is a
// loopback port from freeLoopbackPort.
enum class Payload { kServed, kMissing, kUnreachable };

struct AnswerCase {
  const char* name;
  std::string faults;
  Payload payload;
  std::function<int32_t(const PIMProgressInfo&, const std::vector<Seen>&)> answer;
  int32_t expectedResult;
  std::optional<Seen> expectedError;  // a record that must have been sent
  bool installed;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class DemoEngineAnswers : public DemoEngineTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DemoEngineAnswers, HonoursEveryAnswer) {
  const AnswerCase& c = GetParam();
  script_.answer = c.answer;
  std::string url = payloadUrl();
  if (c.payload == Payload::kMissing) url = service_->baseUrl() + "/nxd/missing.zip";
  if (c.payload == Payload::kUnreachable) {
    url = "https://127.0.0.1:" + std::to_string(zov::testing::freeLoopbackPort()) + "/x.zip";
  }
  EXPECT_EQ(install(applicationXml(url, c.faults)), c.expectedResult) << status();
  if (c.expectedError) {
    bool found = false;
    // A match needs phase, error code and recoverable to agree; progress is ignored.
    for (const Seen& s : script_.seen) {
      found |= s.phase == c.expectedError->phase && s.errorCode == c.expectedError->errorCode &&
               s.recoverable == c.expectedError->recoverable;
    }
    EXPECT_TRUE(found) << "no record of phase " << c.expectedError->phase << " with error "
                       << c.expectedError->errorCode;
  }
  // NXD must exist exactly when the case expects the client to be installed.
  EXPECT_EQ(::access((clientFolder() + "/NXD").c_str(), F_OK) == 0, c.installed);
  if (c.expectedResult != PIM_RESULT_SUCCESS) {
    // Every failing result must leave a status text for the installer to show.
    EXPECT_NE(status(), "");
  }
}

// Gives answer to every progress record that carries an error; all other records get continue.
int32_t answerToFirstError(const PIMProgressInfo& info, int32_t answer) {
  return info.errorCode != 0 && info.phase == PIM_PHASE_PROGRESS ? answer : PIM_ANSWER_CONTINUE;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DemoEngineAnswers,
    ::testing::Values(
        AnswerCase{"CancelDuringDownload", "", Payload::kServed,
                   [](const PIMProgressInfo& info, const std::vector<Seen>&) {
                     // Cancels at the first progress record; the engine must report a
                     // non-recoverable download failure carrying the cancelled result.
                     return info.phase == PIM_PHASE_PROGRESS ? PIM_ANSWER_CANCEL : PIM_ANSWER_CONTINUE;
                   },
                   PIM_RESULT_CANCELLED, Seen{PIM_PHASE_DOWNLOAD_FAILED, 0, PIM_RESULT_CANCELLED, false},
                   false},
        AnswerCase{"WaitIsAskedAgainUntilAnswered", "", Payload::kServed,
                   [](const PIMProgressInfo& info, const std::vector<Seen>& seen) {
                     // seen already includes the current record, so the first three
                     // download-started records get wait and the fourth gets continue; the engine
                     // must keep asking until it is answered.
                     return info.phase == PIM_PHASE_DOWNLOAD_STARTED && seen.size() < 4 ? PIM_ANSWER_WAIT
                                                                                        : PIM_ANSWER_CONTINUE;
                   },
                   PIM_RESULT_SUCCESS, std::nullopt, true},
        AnswerCase{"RecoverableErrorRetried", "<transientError>207</transientError>", Payload::kServed,
                   [](const PIMProgressInfo& info, const std::vector<Seen>&) {
                     // Retrying the injected error 207 must lead to success after a recoverable
                     // progress record with that code.
                     return answerToFirstError(info, PIM_ANSWER_RETRY);
                   },
                   PIM_RESULT_SUCCESS, Seen{PIM_PHASE_PROGRESS, 0, 207, true}, true},
        AnswerCase{"RecoverableErrorCancelledKeepsItsCode", "<transientError>207</transientError>",
                   Payload::kServed,
                   [](const PIMProgressInfo& info, const std::vector<Seen>&) {
                     // Cancelling at the same error ends with 207 itself as the result and a
                     // non-recoverable download-failed record.
                     return answerToFirstError(info, PIM_ANSWER_CANCEL);
                   },
                   207, Seen{PIM_PHASE_DOWNLOAD_FAILED, 0, 207, false}, false},
        AnswerCase{"ServiceDownIsServerNotResponding", "", Payload::kUnreachable,
                   [](const PIMProgressInfo& info, const std::vector<Seen>&) {
                     // The same code 207 reaches the callback as a recoverable progress record
                     // when nothing answers at the port.
                     return answerToFirstError(info, PIM_ANSWER_CANCEL);
                   },
                   207, Seen{PIM_PHASE_PROGRESS, 0, 207, true}, false},
        AnswerCase{"MissingPayloadIsADownloadFailure", "", Payload::kMissing, nullptr, 201,
                   Seen{PIM_PHASE_PROGRESS, 0, 201, false}, false},
        AnswerCase{"InstallFailureGivesItsCodeAndStatus",
                   "<failAt>install</failAt><result>46</result><status>no room left</status>",
                   Payload::kServed, nullptr, 46, std::nullopt, false},
        AnswerCase{"DownloadFailureGivesItsCode", "<failAt>download</failAt><result>205</result>",
                   Payload::kServed, nullptr, 205, Seen{PIM_PHASE_PROGRESS, 0, 205, false}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoEngineTest, InstallFailureStatusIsTheInjectedText) {
  EXPECT_EQ(install(applicationXml(payloadUrl(),
                                   "<failAt>install</failAt><result>46</result><status>no room "
                                   "left</status>")),
            46);
  // The status is exactly the text injected through the demo element.
  EXPECT_EQ(status(), "no room left");
}

TEST_F(DemoEngineTest, ProxyCredentialsGivenOnRetryAreUsed) {
  zov::testing::TinyproxyOptions proxyOptions;
  proxyOptions.user = "proxyuser";
  proxyOptions.password = "s3cret-pass";
  // The proxy demands these credentials; the first request without them is refused.
  zov::testing::TinyproxyServer proxy(proxyOptions);
  ScopedEnv httpsProxy("https_proxy", proxy.url().c_str());
  // Only https_proxy is set; the upper-case and no_proxy variants are cleared so the environment
  // cannot override or bypass the proxy.
  ScopedEnv upperProxy("HTTPS_PROXY", nullptr);
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv upperNoProxy("NO_PROXY", nullptr);
  script_.proxyUser = "proxyuser";
  script_.proxyPassword = "s3cret-pass";
  script_.answer = [](const PIMProgressInfo& info, const std::vector<Seen>&) {
    return answerToFirstError(info, PIM_ANSWER_RETRY);
  };
  EXPECT_EQ(install(applicationXml(payloadUrl())), PIM_RESULT_SUCCESS) << status();
  int authErrors = 0;
  // Exactly one recoverable 212 record: after the retry with credentials, the download goes
  // through.
  for (const Seen& s : script_.seen) authErrors += s.errorCode == 212 && s.recoverable ? 1 : 0;
  EXPECT_EQ(authErrors, 1);
  // At least the refused request and the authenticated one reached the proxy.
  EXPECT_GE(proxy.requestCount(), 2);
}

TEST_F(DemoEngineTest, RequestWithoutTheClientsEntryIsRefused) {
  // An entry without the client's download is refused with 41 before any progress callback.
  EXPECT_EQ(install("<application><name>NBLBS</name></application>"), 41);
  EXPECT_TRUE(script_.seen.empty());
  EXPECT_NE(status(), "");
}

TEST(DemoEngineLibrary, InstalledPackagesAnswerAlwaysHasBothRootTags) {
  TempDir product;
  void* handle = ::dlopen(ZOV_DEMO_ENGINE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  auto create = reinterpret_cast<PIMCreateLibraryRefFn>(::dlsym(handle, PIM_CREATE_LIBRARY_REF_SYMBOL));
  auto get = reinterpret_cast<PIMGetInstalledPackagesInfoFn>(
      ::dlsym(handle, PIM_GET_INSTALLED_PACKAGES_INFO_SYMBOL));
  auto release = reinterpret_cast<PIMFreeLibraryRefFn>(::dlsym(handle, PIM_FREE_LIBRARY_REF_SYMBOL));
  ASSERT_TRUE(create && get && release);

  void* reference = nullptr;
  // A base folder that does not exist gives a nonzero result.
  EXPECT_NE(create(&reference, (product / "missing").c_str()), 0);
  ASSERT_EQ(create(&reference, product.path().c_str()), 0);
  char* xml = nullptr;
  ASSERT_EQ(get(reference, &xml), 0);
  // With no core/installed_packages.xml, the answer is an empty document that still has both root
  // tags.
  EXPECT_NE(std::string(xml).find("<package_installation_info>\n</package_installation_info>"),
            std::string::npos);
  release(&reference);
  EXPECT_EQ(reference, nullptr);

  ::mkdir((product / "core").c_str(), 0755);
  zov::testing::writeFile(product / "core/installed_packages.xml", "<package_installation_info/>");
  ASSERT_EQ(create(&reference, product.path().c_str()), 0);
  ASSERT_EQ(get(reference, &xml), 0);
  // An existing file is returned exactly as written.
  EXPECT_STREQ(xml, "<package_installation_info/>");
  release(&reference);
  ::dlclose(handle);
}

TEST(DemoEngineLibrary, VariantWithoutInstalledPackagesLacksOnlyThatEntryPoint) {
  void* handle = ::dlopen(ZOV_DEMO_ENGINE_NO_PACKAGES, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  // The variant built without installed packages must lack that one entry point and keep all the
  // others.
  EXPECT_EQ(::dlsym(handle, PIM_GET_INSTALLED_PACKAGES_INFO_SYMBOL), nullptr);
  for (const char* name : {PIM_START_WORKFLOW_SYMBOL, PIM_GET_INSTALL_STATUS_SYMBOL, PIM_FREE_STRING_SYMBOL,
                           PIM_CREATE_LIBRARY_REF_SYMBOL, PIM_FREE_LIBRARY_REF_SYMBOL}) {
    EXPECT_NE(::dlsym(handle, name), nullptr) << name;
  }
  ::dlclose(handle);
}

}  // namespace
}  // namespace zov::demo
