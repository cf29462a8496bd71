// Look-ups from several threads at once (the main, workflow, install and engine-callback threads do
// this): the stored texts are shared between the threads' strings. Run under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "localisation/dictionary.h"
#include "localisation/localised_dictionary.h"
#include "localisation/tests/binary_dictionary_writer.h"
#include "localisation/tests/dictionary_fixtures.h"

namespace vornik {
namespace {

// Four threads each run 200 rounds over the 64 keys, which is 12,800 look-ups per thread.
constexpr int kThreads = 4;
constexpr int kRounds = 200;

std::vector<std::string> keys() {
  std::vector<std::string> result;
  for (int i = 0; i < 64; ++i) result.push_back("/ZOV/Key" + std::to_string(i));
  return result;
}

// Each value starts with U+00C4, so every stored value holds a non-ASCII unit; in UTF-8 that unit
// is the bytes C3 84, which the core-service test expects.
std::u16string valueOf(const std::string& key) { return u"\u00C4-" + std::u16string(key.begin(), key.end()); }

// Every thread waits for the others, then looks every key up again and again, keeping the strings.
template <typename LookUp>
void lookUpFromFourThreads(LookUp lookUp) {
  // ready acts as a start barrier: each thread counts itself in and spins until all four have done
  // so, so their look-ups overlap.
  std::atomic<int> ready{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        for (const std::string& key : keys()) {
          // Failures are counted in an atomic and checked once, after every thread has joined.
          if (!lookUp(key)) mismatches.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(DictionaryThreadsTest, TextDictionaryLookUpsShareStoredStrings) {
  std::u16string text = u"\n";
  for (const std::string& key : keys()) text += u"\"$$$" + std::u16string(key.begin(), key.end()) + u"=" + valueOf(key) + u"\"\n";
  Dictionary dictionary;
  testing::readInto(dictionary, testing::utf16le(text));
  lookUpFromFourThreads([&](const std::string& key) {
    // Looking up, copying and then dropping the original exercises shared ownership of the stored
    // text across threads; only the copy is compared.
    ZString found = dictionary.Lookup("$$$" + key + "=missing");
    ZString copy = found;
    found = ZString();
    return std::u16string(copy.body().view()) == valueOf(key);
  });
}

TEST(DictionaryThreadsTest, Version2DictionaryLookUps) {
  testing::V2Segment segment;
  for (const std::string& key : keys()) segment.entries.emplace_back(key, valueOf(key));
  Dictionary dictionary;
  testing::readInto(dictionary, testing::writeV2(segment));
  // The same keys and values, written as a version-2 binary dictionary and looked up through the
  // test helper.
  lookUpFromFourThreads([&](const std::string& key) { return testing::lookUp(dictionary, key) == valueOf(key); });
}

TEST(DictionaryThreadsTest, CoreServiceLookUpsAndDefaults) {
  std::u16string text = u"\n";
  for (const std::string& key : keys()) text += std::u16string(key.begin(), key.end()) + u"=" + valueOf(key) + u"\n";
  auto dictionary = makeLocalisedDictionary();
  std::istringstream input(testing::utf16le(text), std::ios::binary);
  ASSERT_TRUE(dictionary->Read(input));
  // The core service returns UTF-8: a stored key gives C3 84, then '-' and the key; an absent key
  // gives the text after '='; a key with no '=' gives an empty string.
  lookUpFromFourThreads([&](const std::string& key) {
    return dictionary->Lookup("$$$" + key + "=x") == "\xC3\x84-" + key &&
           dictionary->Lookup("$$$/ZOV/Absent=Default " + key) == "Default " + key &&
           dictionary->Lookup("$$$/ZOV/Empty").empty();
  });
}

}  // namespace
}  // namespace vornik
