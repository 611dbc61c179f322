/*
 * Checks how a location list resolves references and writes itself out. A reference is tried by
 * key, and by host name only when it has no key. Null entries are dropped when the list is built.
 * The dictionary lists the locations in their given order, followed by the fallback host name when
 * one was given.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillet/contracts/HLCLocationList.h"

using platform::PropertyValue;
using quillet::HLCLocation;
using quillet::HLCLocationList;
using quillet::HLCLocationReference;

namespace {

std::shared_ptr<const HLCLocation> location(std::string fqdn, std::string key) {
  return HLCLocation::create(std::move(fqdn), std::move(key));
}

TEST(HLCLocationListTest, AReferenceFindsItsLocationByKeyFirstThenByHostName) {
  const auto berlin = location("de-ber.example.net", "de-ber");
  const auto paris = location("fr-par.example.net", "fr-par");
  const HLCLocationList list({berlin, paris});

  struct Case {
    const char* name;
    HLCLocationReference reference;
    std::shared_ptr<const HLCLocation> expected;
  };
  // Once a key is given, the host name is never consulted, so an unknown key yields null even when
  // the host name would match a location.
  const std::vector<Case> cases = {
      {"key", {std::nullopt, "fr-par"}, paris},
      {"host name", {"de-ber.example.net", std::nullopt}, berlin},
      {"key wins over host name", {"de-ber.example.net", "fr-par"}, paris},
      {"unknown key, known host name", {"de-ber.example.net", "xx"}, nullptr},
      {"unknown host name", {"xx.example.net", std::nullopt}, nullptr},
      {"empty reference", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.location(c.reference), c.expected);
  }
  EXPECT_EQ(list.locationWithFqdn("fr-par.example.net"), paris);
  // locationWithFqdn compares whole host names, so passing a key in place of a host name finds
  // nothing.
  EXPECT_EQ(list.locationWithFqdn("fr-par"), nullptr);
}

TEST(HLCLocationListTest, NullEntriesAreLeftOutAndTheDictionaryKeepsTheOrder) {
  const HLCLocationList list(
      {location("b.example.net", "b"), nullptr, location("a.example.net", "a")},
      "optimal.example.net");
  ASSERT_EQ(list.locations().size(), 2u);
  EXPECT_EQ(list.location(HLCLocationReference{"zz.example.net", std::nullopt}), nullptr);
  EXPECT_EQ(
      list.dictionary(),
      (PropertyValue::Dictionary{
          {"locations",
           PropertyValue::Array{
               PropertyValue::Dictionary{{"key", "b"}, {"fqdn", "b.example.net"}, {"type", 0}},
               PropertyValue::Dictionary{{"key", "a"}, {"fqdn", "a.example.net"}, {"type", 0}}}},
          {"fallbackOptimalLocationFqdn", "optimal.example.net"}}));
  // A default list still writes an empty locations array but no fallback entry.
  EXPECT_EQ(HLCLocationList().dictionary(),
            (PropertyValue::Dictionary{{"locations", PropertyValue::Array{}}}));
}

}  // namespace
