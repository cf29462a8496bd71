/*
 * Checks that stored credentials replace only what the fake store delivers, that every opened
 * reference is freed, and that the package-service URL is built from the product information and
 * the query pairs.
 */
#include "bootstrapper/stored_proxy_credentials.h"

#include <gtest/gtest.h>

#include "bootstrapper/tests/core_test_support.h"

namespace zov::testing {
namespace {

class StoredCredentialsTest : public ::testing::Test {
 protected:
  // The workflow needs the bound view and the session, so resolvePackageServiceUrl can reach the
  // session through it.
  void SetUp() override {
    view.bind(&session, &session.utils, &session.viewHandles);
    ASSERT_TRUE(workflow.init(&session, &view));
  }
  ScopedFakeServices services;
  ZOVSessionProxy session;
  RecordingViewMediator view;
  WorkflowManager workflow;
};

// One store setup: whether it opens, the values it holds (nullopt for a key it does not deliver)
// and the credentials expected afterwards, given session values sessionUser and sessionSecret.
struct StoreCase {
  const char* name;
  bool opens;
  std::optional<std::string> userName;
  std::optional<std::string> password;
  const char* expectedUser;
  const char* expectedPassword;
};

// In OnlyUserStored the user comes from the store and the password stays sessionSecret.
// StoreCannotOpen expects the session values even though the store holds some.
const StoreCase kStoreCases[] = {
    {"BothStored", true, "storedUser", "storedSecret", "storedUser", "storedSecret"},
    {"OnlyUserStored", true, "storedUser", std::nullopt, "storedUser", "sessionSecret"},
    {"NothingStored", true, std::nullopt, std::nullopt, "sessionUser", "sessionSecret"},
    {"StoreCannotOpen", false, "storedUser", "storedSecret", "sessionUser", "sessionSecret"},
};

class StoreTableTest : public StoredCredentialsTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreTableTest, StoredValuesReplaceOnlyWhatTheStoreDelivers) {
  const StoreCase& c = GetParam();
  services.store->opens = c.opens;
  services.store->userName = c.userName;
  services.store->password = c.password;
  session.setProxyCredentials("sessionUser", "sessionSecret");
  EXPECT_TRUE(loadStoredProxyCredentials(session));
  ProxyCredentials credentials = session.proxyCredentials();
  EXPECT_EQ(credentials.userName, c.expectedUser);
  EXPECT_EQ(credentials.password, c.expectedPassword);
  // The analytics helper's last recorded call carries the final credentials.
  EXPECT_EQ(services.analytics->calls().back(),
            std::string("proxyCredentials:") + c.expectedUser + ":" + c.expectedPassword);
  EXPECT_EQ(services.store->opened.load(), services.store->freed.load()) << "every reference is freed";
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTableTest, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> insertions;
  const char* expectedQuery;
};

// In KeysInAscendingOrder, b is inserted before a but the map yields a=1 first, so the query is
// ?a=1&b=2.
const UrlCase kUrlCases[] = {
    {"EmptyMapHasNoQuestionMark", {}, ""},
    {"KeysInAscendingOrder", {{"b", "2"}, {"a", "1"}}, "?a=1&b=2"},
    {"ValuesAreNotEscaped", {{"q", "x&y=z"}}, "?q=x&y=z"},
    {"EqualKeysKeepTheirOrder",
     {{"name", "Nimbrel"}, {"name", "NBLBS"}, {"platform", "osx10"}, {"osVersion", "6.1.0"}},
     "?name=Nimbrel&name=NBLBS&osVersion=6.1.0&platform=osx10"},
};

class UrlTableTest : public StoredCredentialsTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(UrlTableTest, AppendsTheQueryToTheProductsServiceUrl) {
  // The product information supplies the base URL that every expected value begins with.
  ASSERT_TRUE(
      session.productInfo.init("<product_info><packageserviceurl>https://ps.test/apps</packageserviceurl>"
                               "</product_info>",
                               false));
  std::multimap<std::string, std::string> query;
  for (const auto& [key, value] : GetParam().insertions) query.emplace(key, value);
  std::string url;
  LogCapture log;
  std::string result = resolvePackageServiceUrl(url, &workflow, query);
  std::string expected = std::string("https://ps.test/apps") + GetParam().expectedQuery;
  EXPECT_EQ(url, expected);
  EXPECT_EQ(result, expected);
  // The resolved URL is logged at INFO with its full query.
  EXPECT_TRUE(log.contains("INFO The resolved URL for package service is " + expected));
}

INSTANTIATE_TEST_SUITE_P(Queries, UrlTableTest, ::testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoredCredentialsTest, RefreshOpensAndClosesTheStoreOnly) {
  EXPECT_TRUE(refreshZorLibRef());
  EXPECT_EQ(services.store->opened.load(), 1);
  EXPECT_EQ(services.store->freed.load(), 1);
  // The refresh reads nothing into the session.
  EXPECT_EQ(session.proxyUserName(), "");
}

}  // namespace
}  // namespace zov::testing
