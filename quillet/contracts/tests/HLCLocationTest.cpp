/*
 * Checks a location's round trip through a dictionary. Only the details that are set become
 * entries. Text key and fqdn entries are required, and every other known entry must have its
 * expected type. Unknown entries are ignored.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quillet/contracts/HLCLocation.h"

using platform::PropertyValue;
using quillet::HLCLocation;
using quillet::HLCLocationDetails;
using Dictionary = PropertyValue::Dictionary;

namespace {

// Builds a location field by field so that each case can give details or none.
HLCLocation location(std::string key, std::string fqdn, std::int32_t type,
                     std::optional<HLCLocationDetails> details) {
  HLCLocation result;
  result.key = std::move(key);
  result.fqdn = std::move(fqdn);
  result.type = type;
  result.details = std::move(details);
  return result;
}

TEST(HLCLocationTest, DictionaryCarriesOnlyWhatIsKnownAndReadsBackEqual) {
  struct Case {
    const char* name;
    HLCLocation location;
    Dictionary dictionary;
  };
  // A detail entry appears only when it is set: the bare case has none, and the virtual case (type
  // kVirtualType, written as 2) has no city but has an egress country.
  const std::vector<Case> cases = {
      {"bare",
       location("fallback", "vpn.example.net", 0, std::nullopt),
       {{"key", "fallback"}, {"fqdn", "vpn.example.net"}, {"type", 0}}},
      {"city",
       location("de-ber", "de-ber.example.net", 1, HLCLocationDetails{"Germany", "Berlin"}),
       {{"key", "de-ber"},
        {"fqdn", "de-ber.example.net"},
        {"type", 1},
        {"countryName", "Germany"},
        {"cityName", "Berlin"}}},
      {"virtual",
       location("bs", "bs.example.net", HLCLocation::kVirtualType,
                HLCLocationDetails{"Bahamas", std::nullopt, "United States"}),
       {{"key", "bs"},
        {"fqdn", "bs.example.net"},
        {"type", 2},
        {"countryName", "Bahamas"},
        {"egressIpCountryName", "United States"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.location.dictionary(), c.dictionary);
    // Reading the dictionary back must give an equal location, so the conversion loses nothing in
    // either direction for these cases.
    const auto readBack = HLCLocation::create(c.dictionary);
    ASSERT_NE(readBack, nullptr);
    EXPECT_EQ(*readBack, c.location);
  }
}

TEST(HLCLocationTest, ADictionaryWithoutTextKeyAndHostNameOrWithAWronglyTypedEntryIsNoLocation) {
  // This dictionary has no type entry and is still accepted; each case below breaks exactly one
  // entry of it.
  const Dictionary valid{{"key", "de-ber"}, {"fqdn", "de-ber.example.net"}};
  ASSERT_NE(HLCLocation::create(valid), nullptr);

  struct Case {
    const char* name;
    const char* entry;
    PropertyValue value;  // null: the entry is removed
  };
  const std::vector<Case> cases = {
      {"no key", "key", PropertyValue()},
      {"no host name", "fqdn", PropertyValue()},
      {"numeric key", "key", 7},
      {"host name as data", "fqdn", PropertyValue::Data{'a'}},
      {"type as text", "type", "2"},
      {"type beyond 32 bits", "type", std::int64_t{1} << 40},
      {"country as number", "countryName", 1},
      {"city as array", "cityName", PropertyValue::Array{}},
      {"egress country as bool", "egressIpCountryName", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary dictionary = valid;
    if (c.value.isNull()) {
      dictionary.erase(c.entry);
    } else {
      dictionary.insert_or_assign(c.entry, c.value);
    }
    EXPECT_EQ(HLCLocation::create(dictionary), nullptr);
  }
}

TEST(HLCLocationTest, UnknownEntriesAreIgnored) {
  const auto readBack = HLCLocation::create(
      Dictionary{{"key", "us-nyc"}, {"fqdn", "us-nyc.example.net"}, {"load", 42}, {"tags", "p2p"}});
  ASSERT_NE(readBack, nullptr);
  // The missing type reads back as 0 and no details are set, while the load and tags entries leave
  // no trace.
  EXPECT_EQ(*readBack, location("us-nyc", "us-nyc.example.net", 0, std::nullopt));
}

}  // namespace
