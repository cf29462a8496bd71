/*
 * Checks the layout of the text createUUIDString produces, and that calls from several threads at
 * once keep producing distinct identifiers.
 */
#include "foundation/strings/uuid_string.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qubo {
namespace {

TEST(UuidStringTest, CanonicalUpperCaseRandomForm) {
  std::string text;
  ASSERT_TRUE(createUUIDString(text));
  ASSERT_EQ(text.size(), 36u) << text;
  for (size_t i = 0; i < text.size(); ++i) {
    // Positions 8, 13, 18 and 23 are the dashes of the 8-4-4-4-12 layout; every other position
    // must be an upper-case hex digit.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-') << text;
    } else {
      EXPECT_NE(std::string("0123456789ABCDEF").find(text[i]), std::string::npos) << text;
    }
  }
  EXPECT_EQ(text[14], '4') << "random identifier, version 4: " << text;
  // The variant digit at position 19 must be 8, 9, A or B.
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << "RFC variant: " << text;
}

TEST(UuidStringTest, FreshOnEveryCallFromManyThreads) {
  std::mutex mutex;
  std::set<std::string> seen;  // guarded by `mutex`
  std::vector<std::thread> threads;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::string text;
        createUUIDString(text);
        std::lock_guard<std::mutex> guard(mutex);
        seen.insert(text);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A set drops duplicates, so 4 threads times 500 calls must leave 2000 entries when no
  // identifier repeats.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace qubo
