/*
 * Tests the sequence helpers filter, map, compactMap and first on a shared list of location keys.
 * Results should keep the input order, first should call its predicate only up to the first match,
 * and an empty input should never invoke the callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet/core/ArrayHelpers.h"

namespace {

// The two "de-" keys are split by another key, so a result of de-fra then de-ber shows the order
// was kept.
const std::vector<std::string> kLocations{"de-fra", "us-nyc", "de-ber", "fr-par"};

TEST(ArrayHelpersTest, FilterMapAndCompactMapKeepTheOrder) {
  const auto german =
      quillet::filter(kLocations, [](const std::string& key) { return key.starts_with("de-"); });
  EXPECT_EQ(german, (std::vector<std::string>{"de-fra", "de-ber"}));
  EXPECT_TRUE(quillet::filter(kLocations, [](const std::string&) { return false; }).empty());

  // map may change the element type: strings go in and size_t lengths come out.
  const auto lengths = quillet::map(kLocations, [](const std::string& key) { return key.size(); });
  EXPECT_EQ(lengths, (std::vector<std::size_t>{6, 6, 6, 6}));

  const auto cities = quillet::compactMap(kLocations, [](const std::string& key) {
    // nullopt drops the element, and substr(3) strips the two-letter prefix and its dash, so
    // us-nyc gives nyc.
    return key.starts_with("de-") ? std::nullopt : std::optional(key.substr(3));
  });
  EXPECT_EQ(cities, (std::vector<std::string>{"nyc", "par"}));
}

TEST(ArrayHelpersTest, FirstStopsAtTheFirstMatch) {
  int asked = 0;
  const auto found = quillet::first(kLocations, [&](const std::string& key) {
    ++asked;
    return key.starts_with("de-");
  });
  EXPECT_EQ(found, "de-fra");
  // The very first key matches, so a count of 1 shows the scan stopped there.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(quillet::first(kLocations, [](const std::string&) { return false; }), std::nullopt);
}

TEST(ArrayHelpersTest, EmptyArraysNeverCallTheBlock) {
  const std::vector<int> empty;
  int calls = 0;
  EXPECT_TRUE(quillet::map(empty, [&](int v) {
                ++calls;
                return v;
              }).empty());
  EXPECT_TRUE(quillet::filter(empty, [&](int) {
                ++calls;
                return true;
              }).empty());
  EXPECT_TRUE(quillet::compactMap(empty, [&](int v) {
                ++calls;
                return std::optional(v);
              }).empty());
  // first returns an optional, and EXPECT_FALSE checks that it is empty.
  EXPECT_FALSE(quillet::first(empty, [&](int) {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 0);
}

}  // namespace
