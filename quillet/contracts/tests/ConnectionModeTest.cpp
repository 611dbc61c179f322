/*
 * Checks that each connection mode's stored text reads back as that same mode, and that an absent,
 * empty or near-miss text always reads as optimal.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillet/contracts/ConnectionMode.h"

using quillet::ConnectionMode;
using quillet::connectionModeFromText;
using quillet::connectionModeText;

namespace {

TEST(ConnectionModeTest, StoredTextsReadBackAndAnythingElseIsOptimal) {
  for (const ConnectionMode mode :
       {ConnectionMode::gateway, ConnectionMode::freeCountry, ConnectionMode::optimal}) {
    EXPECT_EQ(connectionModeFromText(std::string(connectionModeText(mode))), mode);
  }
  EXPECT_EQ(connectionModeText(ConnectionMode::freeCountry), "freeCountry");

  // Texts that differ from a stored one only in case, spacing or wording still fall back to
  // optimal, so only exact matches count.
  const std::vector<std::optional<std::string>> others = {std::nullopt, "", "Gateway",
                                                          "free country", "optimal "};
  for (const auto& text : others) {
    SCOPED_TRACE(text.value_or("<none>"));
    EXPECT_EQ(connectionModeFromText(text), ConnectionMode::optimal);
  }
}

}  // namespace
