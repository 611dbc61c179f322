/*
 * Tests pin down the client identity message's single name field, written under tag byte 0x22
 * (field 4, length-delimited). They also cover how it handles fields it does not recognise, its
 * JSON and description forms, its builder and its exact hash formula. Each test builds its own
 * messages with named() or by parsing hex, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "msgkit/MessageHash.h"
#include "schemas/testing/BuilderMessages.h"
#include "schemas/vpn-common/tests/NamedIdentity.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

using nlohmann::json;
using schemas::testing::emptyUnknownHash;
using schemas::testing::encoded;
using schemas::testing::parsedHex;
using schemas::testing::rewritten;

TEST(HlidentityTest, WritesTheNameWheneverItIsSet) {
  schemas::testing::expectWritten({
      {"nothing set", [] { return encoded(Hlidentity()); }, ""},
      {"empty name", [] { return encoded(named("")); }, "22 00"},
      {"abc", [] { return encoded(named("abc")); }, "22 03 61 62 63"},
  });
}

TEST(HlidentityTest, FieldsOtherThanTheNameAreKeptAndWrittenAfterIt) {
  // Field 4 as a varint is not the name.
  const Hlidentity varint = parsedHex<Hlidentity>("20 05");
  EXPECT_FALSE(varint.hasVpnName());
  EXPECT_EQ(rewritten<Hlidentity>("20 05"), "20 05");
  // Field 2 lies in an extension range that nothing registers.
  const Hlidentity extension = parsedHex<Hlidentity>("10 01 22 01 78");
  EXPECT_EQ(extension.vpnName(), "x");
  EXPECT_EQ(rewritten<Hlidentity>("10 01 22 01 78"), "22 01 78 10 01");
  // The name is written first, then the kept fields in the order they arrived rather than in
  // number order, so field 12 (0x60) stays ahead of field 6 (0x30).
  EXPECT_EQ(rewritten<Hlidentity>("60 01 22 01 78 30 02"), "22 01 78 60 01 30 02");
  EXPECT_NE(extension, named("x"));
  EXPECT_TRUE(extension.isInitialized());
}

TEST(HlidentityTest, JsonFormHoldsOnlyTheName) {
  EXPECT_EQ(Hlidentity().toJsonDictionary(), json::object());
  EXPECT_EQ(named("").toJsonDictionary(), json({{"vpnName", ""}}));
  EXPECT_EQ(parsedHex<Hlidentity>("10 01 22 01 78").toJsonDictionary(), json({{"vpnName", "x"}}));
  EXPECT_EQ(Hlidentity::fromJsonDictionary({{"vpnName", "abc"}, {"hwid", "h"}}), named("abc"));
  EXPECT_FALSE(Hlidentity::fromJsonDictionary({{"vpnName", 5}}).hasVpnName());
  EXPECT_FALSE(Hlidentity::fromJsonDictionary({{"vpnName", nullptr}}).hasVpnName());
}

TEST(HlidentityTest, DescribesTheNameWithATrailingBlank) {
  EXPECT_EQ(named("abc").getDescription(""), " vpnName: abc \n");
  EXPECT_EQ(named("abc").getDescription("  "), "   vpnName: abc \n");
  EXPECT_EQ(Hlidentity().getDescription(""), "");
}

TEST(HlidentityTest, BuilderSetsAndClearsTheName) {
  Hlidentity::Builder builder;
  EXPECT_FALSE(builder.setVpnName("").clearVpnName().hasVpnName());
  EXPECT_EQ(builder.vpnName(), "");
  builder.setVpnName("a");
  const Hlidentity built = builder.build();
  EXPECT_EQ(built, named("a"));
  EXPECT_EQ(built.hashValue(), named("a").hashValue());
  EXPECT_NE(named("a"), named("b"));
  // A set empty name is unequal to an unset one, because presence is tracked apart from the value.
  EXPECT_NE(named(""), Hlidentity());
}

TEST(HlidentityTest, HashTakesEachExtensionRangeAtItsPlace) {
  // Ranges 1 to 3 and 5 to 12 around the name; no extension is ever set in them.
  const auto* type = Hlidentity::descriptor();
  ASSERT_EQ(type->extension_range_count(), 2);
  const auto range = [&](int i) {
    return static_cast<std::uint64_t>(
        msgkit::MessageHash::extensionsHash(Hlidentity(), *type->extension_range(i)));
  };
  const auto unknown = static_cast<std::uint64_t>(emptyUnknownHash());
  const std::uint64_t name = std::hash<std::string>{}("a");
  // The hash starts from the seed 7 and folds each step in field-number order, multiplying by 31
  // in wrapping unsigned arithmetic. The order is range 0 (fields 1 to 3), then the name (field 4)
  // only when it is set, then range 1 (fields 5 to 12), then the unknown fields.
  EXPECT_EQ(Hlidentity().hashValue(),
            static_cast<std::int64_t>(((7 * 31 + range(0)) * 31 + range(1)) * 31 + unknown));
  EXPECT_EQ(named("a").hashValue(),
            static_cast<std::int64_t>((((7 * 31 + range(0)) * 31 + name) * 31 + range(1)) * 31 +
                                      unknown));
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
