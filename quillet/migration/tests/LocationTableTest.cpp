/*
 * Checks the location table that the migrator uses to turn old location names into selectors. It
 * checks that every row name is unique and that each kind has the expected number of rows. It
 * checks that known names map to exact JSON selector strings. It also checks that lookup treats
 * canonically equivalent spellings as one name but rejects any other difference.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>

#include "quillet/migration/LocationTable.h"

namespace quillet {
namespace {

// Walks every row once, counting rows per kind and inserting each name into a set; a failed insert
// means a duplicate, and the failure message names it.
TEST(LocationTableTest, HoldsEachKindOfRowOnceByName) {
  std::map<LocationTable::Kind, int> perKind;
  std::set<std::string> names;
  for (const auto& row : LocationTable::rows()) {
    ++perKind[row.kind];
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
  using Kind = LocationTable::Kind;
  // Exact totals per kind, so adding or dropping a row of any kind fails here until the matching
  // number is changed.
  EXPECT_EQ(perKind[Kind::country], 219);
  EXPECT_EQ(perKind[Kind::city], 225);
  EXPECT_EQ(perKind[Kind::state], 46);
  EXPECT_EQ(perKind[Kind::usCity], 49);
  EXPECT_EQ(perKind[Kind::virtualLocation], 12);
}

// The cases cover each selector shape the table produces: a bare country, a city by id, a US state
// as country plus state, a US city by id, and virtual rows given either as a country pair or by
// id.
TEST(LocationTableTest, MapsNamesToSelectors) {
  const LocationTable table;
  const std::map<std::string, std::string> cases = {
      {"Afghanistan", R"({"country":"af"})"},
      {"Afghanistan, Kabul", R"({"id":"kbl-af_tarnel_net"})"},
      {"UK, London", R"({"id":"lon-gb_tarnel_net"})"},
      {"Australia, Sydney", R"({"id":"syd-au_tarnel_net"})"},
      {"USA", R"({"country":"us"})"},
      {"USA, New York", R"({"country":"us","state":"ny"})"},
      {"USA, New York, New York", R"({"id":"nyc-ny-us_tarnel_net"})"},
      {"USA, District of Columbia, Washington DC", R"({"id":"was-dc-us_tarnel_net"})"},
      {"Cote d`Ivoire", R"({"country":"ci"})"},
      {"Costa Rica, San Jos\u00e9", R"({"id":"sjo-cr_tarnel_net"})"},
      {"Zimbabwe, Harare", R"({"id":"hre-zw_tarnel_net"})"},
      {"Virtual Portugal - UK", R"({"virtualCountry":"pt","country":"gb"})"},
      {"Virtual Canada - USA, New York", R"({"virtualCountry":"ca","country":"us","state":"ny"})"},
      {"Virtual USA - Netherlands, Amsterdam", R"({"id":"us-ams-nl_tarnel_net"})"},
  };
  for (const auto& [name, selector] : cases) {
    EXPECT_EQ(table.selectorFor(name), selector) << name;
  }
}

TEST(LocationTableTest, ComparesNamesUnderCanonicalEquivalenceAndCase) {
  const LocationTable table;
  // "e" followed by a combining acute accent is the same name as the composed letter.
  EXPECT_EQ(table.selectorFor("Costa Rica, San Jose\u0301"), R"({"id":"sjo-cr_tarnel_net"})");
  // Every name here must find nothing: a case change, an apostrophe where the table has a
  // backquote, a trailing space, the empty string, a name whose NUL is kept by the explicit length
  // of 12, and a lone 0xE9 byte that is not valid UTF-8.
  for (const std::string& name : std::initializer_list<std::string>{
           "afghanistan", "UK, london", "Atlantis", "Cote d'Ivoire", "USA, New York ", "",
           std::string("Afghanistan\0", 12), "Costa Rica, San Jos\xe9"}) {
    EXPECT_EQ(table.selectorFor(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace quillet
