/*
 * Checks how GetGatewayPoolsRequest, GetGatewayPoolsResponse and GatewayPoolLists encode to wire
 * bytes, parse back, merge, work through sub-builders, convert to and from JSON and describe
 * themselves. The pool and lists helpers build the repeated-message fixtures, and each expectation
 * is either hex from the shared helpers or another built message. Tag bytes are the field number
 * times eight plus the wire type, so 0A is field 1 and 12 is field 2, both length-delimited.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schemas/testing/BuilderMessages.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

using nlohmann::json;
using schemas::testing::encoded;
using schemas::testing::errorText;
using schemas::testing::parsedHex;
using schemas::testing::rewritten;

// Builds a pool holding only its id, so it encodes as 08 followed by the zigzag of the id.
GatewayPool pool(std::int64_t id) { return GatewayPool::getBuilder().setId(id).build(); }

// Builds lists from the two repeated fields; the optimal list defaults to empty.
GatewayPoolLists lists(std::vector<GatewayPool> pools, std::vector<GatewayPool> optimal = {}) {
  return GatewayPoolLists::getBuilder()
      .setGatewayPools(std::move(pools))
      .setOptimalGatewayPools(std::move(optimal))
      .build();
}

TEST(GatewayPoolListsTest, WritesRequestsResponsesAndBothLists) {
  schemas::testing::expectWritten({
      {"empty request", [] { return encoded(GetGatewayPoolsRequest()); }, ""},
      {"windows is still written",
       [] { return encoded(GetGatewayPoolsRequest::getBuilder().setPlatform(WINDOWS).build()); },
       "10 00"},
      {"empty language",
       [] { return encoded(GetGatewayPoolsRequest::getBuilder().setLanguageId("").build()); },
       "1A 00"},
      {"brimlet on linux in en",
       [] {
         // Product BRIMLET goes out as field 1 with value 2, platform LINUX as field 2 with value
         // 4, and languageId as field 3 with length 2.
         return encoded(GetGatewayPoolsRequest::getBuilder()
                            .setLanguageId("en")
                            .setPlatform(LINUX)
                            .setProduct(BRIMLET)
                            .build());
       },
       "08 02 10 04 1A 02 65 6E"},
      {"response with empty lists",
       [] {
         // An empty lists message still marks the response field present and encodes as 0A 00.
         return encoded(
             GetGatewayPoolsResponse::getBuilder().setGatewayPoolLists(lists({})).build());
       },
       "0A 00"},
      {"all pools before the optimal ones",
       [] {
         // Each pool is its own length-delimited record, with every field 1 record before those of
         // field 2; ids 1, 2 and 3 appear zigzagged as 02, 04 and 06.
         return encoded(lists({pool(1), pool(2)}, {pool(3)}));
       },
       "0A 02 08 02 0A 02 08 04 12 02 08 06"},
      {"empty response", [] { return encoded(GetGatewayPoolsResponse()); }, ""},
  });
}

// Product 3 names no case, so it stays unknown and is written after the known platform, while
// product() falls back to HALCYRA; platform 1 is MAC.
TEST(GatewayPoolListsTest, ReadsEnumerationNumbersOnlyWhenTheyNameACase) {
  const GetGatewayPoolsRequest request = parsedHex<GetGatewayPoolsRequest>("08 03 10 01");
  EXPECT_FALSE(request.hasProduct());
  EXPECT_EQ(request.product(), HALCYRA);
  EXPECT_EQ(request.platform(), MAC);
  EXPECT_EQ(schemas::testing::writtenHex(request), "10 01 08 03");

  // A platform of -1, sign-extended to ten bytes, names no case either and is re-emitted
  // unchanged.
  const char* minusOne = "10 FF FF FF FF FF FF FF FF FF 01";
  EXPECT_FALSE(parsedHex<GetGatewayPoolsRequest>(minusOne).hasPlatform());
  EXPECT_EQ(rewritten<GetGatewayPoolsRequest>(minusOne), minusOne);
  EXPECT_EQ(parsedHex<GetGatewayPoolsRequest>("08 02").product(), BRIMLET);
}

// Repeated elements append in arrival order within each field, and several records of one singular
// message field merge into one.
TEST(GatewayPoolListsTest, ReadsRecordsIntoTheirListsInArrivalOrder) {
  // Two response records, each with one pool, give one lists message with both.
  const GetGatewayPoolsResponse response =
      parsedHex<GetGatewayPoolsResponse>("0A 04 0A 02 08 02 0A 04 0A 02 08 04");
  EXPECT_EQ(response.gatewayPoolLists(), lists({pool(1), pool(2)}));

  // Records 18, 10, 18 go back out as 10, 18, 18.
  const GatewayPoolLists interleaved =
      parsedHex<GatewayPoolLists>("12 02 08 02 0A 02 08 04 12 02 08 06");
  EXPECT_EQ(interleaved, lists({pool(2)}, {pool(1), pool(3)}));
  // Writing groups the elements by field number, so the gatewayPools element moves ahead of both
  // optimal ones.
  EXPECT_EQ(schemas::testing::writtenHex(interleaved), "0A 02 08 04 12 02 08 02 12 02 08 06");
}

// mergeFrom appends the other message's list elements after the held ones; for scalars it takes
// only the fields set in the other message, so product stays BRIMLET and languageId becomes en.
TEST(GatewayPoolListsTest, MergeAppendsTheOtherListsAfterTheHeldOnes) {
  auto builder = GatewayPoolLists::getBuilder().setGatewayPools({pool(1)});
  builder.mergeFrom(lists({pool(2)}, {pool(3)}));
  EXPECT_EQ(builder.build(), lists({pool(1), pool(2)}, {pool(3)}));

  auto response = GetGatewayPoolsResponse::getBuilder().setGatewayPoolLists(lists({pool(1)}));
  response.mergeGatewayPoolLists(lists({pool(2)}));
  EXPECT_EQ(response.gatewayPoolLists(), lists({pool(1), pool(2)}));

  auto request = GetGatewayPoolsRequest::getBuilder().setProduct(BRIMLET).setLanguageId("de");
  request.mergeFrom(
      GetGatewayPoolsRequest::getBuilder().setPlatform(IOS).setLanguageId("en").build());
  EXPECT_EQ(request.build(), GetGatewayPoolsRequest::getBuilder()
                                 .setProduct(BRIMLET)
                                 .setPlatform(IOS)
                                 .setLanguageId("en")
                                 .build());
}

// The sub-builder is seeded with the held lists, and merely reading through it leaves the built
// result unchanged.
TEST(GatewayPoolListsTest, ListsSubBuilderStartsFromTheHeldLists) {
  auto response = GetGatewayPoolsResponse::getBuilder().setGatewayPoolLists(lists({pool(1)}));
  EXPECT_EQ(response.getGatewayPoolListsBuilder().gatewayPools().size(), 1);
  EXPECT_EQ(response.build().gatewayPoolLists(), lists({pool(1)}));

  // On a fresh builder, asking for the sub-builder alone marks the field present, so an empty
  // lists record 0A 00 is written.
  GetGatewayPoolsResponse::Builder fresh;
  fresh.getGatewayPoolListsBuilder();
  EXPECT_TRUE(fresh.hasGatewayPoolLists());
  EXPECT_EQ(schemas::testing::writtenHex(fresh.build()), "0A 00");
}

// HALCYRA equals the default product, yet setting it makes the request unequal to an empty one and
// puts it in the JSON.
TEST(GatewayPoolListsTest, ASetDefaultIsPresent) {
  const auto halcyra = GetGatewayPoolsRequest::getBuilder().setProduct(HALCYRA).build();
  EXPECT_EQ(halcyra.product(), GetGatewayPoolsRequest().product());
  EXPECT_NE(halcyra, GetGatewayPoolsRequest());
  EXPECT_EQ(halcyra.toJsonDictionary(), json({{"product", "HALCYRA"}}));
  // Clearing restores both the WINDOWS default reading and equality with an empty request.
  auto cleared = GetGatewayPoolsRequest::getBuilder().setPlatform(ANDROID);
  EXPECT_EQ(cleared.clearPlatform().platform(), WINDOWS);
  EXPECT_EQ(cleared.build(), GetGatewayPoolsRequest());
}

// JSON uses case names for enumerations, objects for nested messages and arrays of objects for
// repeated ones, with each id as text.
TEST(GatewayPoolListsTest, JsonFormOfRequestsAndLists) {
  EXPECT_EQ(GetGatewayPoolsRequest().toJsonDictionary(), json::object());
  EXPECT_EQ(GetGatewayPoolsRequest::getBuilder()
                .setProduct(BRIMLET)
                .setPlatform(MAC)
                .setLanguageId("")
                .build()
                .toJsonDictionary(),
            json({{"product", "BRIMLET"}, {"platform", "MAC"}, {"languageId", ""}}));
  EXPECT_EQ(GetGatewayPoolsResponse::getBuilder()
                .setGatewayPoolLists(lists({}))
                .build()
                .toJsonDictionary(),
            json({{"gatewayPoolLists", json::object()}}));
  EXPECT_EQ(lists({pool(1)}, {pool(2)}).toJsonDictionary(),
            json({{"gatewayPools", {{{"id", "1"}}}}, {"optimalGatewayPools", {{{"id", "2"}}}}}));

  // Enumeration texts must match a case name exactly, so Mac and halcyra both throw.
  EXPECT_EQ(errorText([] {
              GetGatewayPoolsRequest::fromJsonDictionary({{"platform", "Mac"}});
            }),
            "Conversion String to Enum has failed.");
  EXPECT_EQ(errorText([] {
              GetGatewayPoolsRequest::fromJsonDictionary({{"product", "halcyra"}});
            }),
            "Conversion String to Enum has failed.");
  // A number where text is expected is skipped, not converted.
  EXPECT_FALSE(GetGatewayPoolsRequest::fromJsonDictionary({{"platform", 1}}).hasPlatform());
  // One element that is not an object drops the whole gatewayPools array, including its valid
  // first element.
  EXPECT_EQ(GatewayPoolLists::fromJsonDictionary({{"gatewayPools", {{{"id", "1"}}, 3}}}),
            GatewayPoolLists());
  // An empty object inside an array becomes a default pool element in that position.
  EXPECT_EQ(GetGatewayPoolsResponse::fromJsonData(
                R"({"gatewayPoolLists":{"optimalGatewayPools":[{"id":"2"},{}]}})"),
            GetGatewayPoolsResponse::getBuilder()
                .setGatewayPoolLists(lists({}, {pool(2), GatewayPool()}))
                .build());
  // The unrecognised key x is ignored, so the bad platform text inside it raises nothing and the
  // helper reports no error.
  EXPECT_EQ(errorText([] {
              GetGatewayPoolsResponse::fromJsonData(
                  R"({"gatewayPoolLists":{"gatewayPools":[{"id":"1"}]},"x":{"platform":"mac"}})");
            }),
            "no error");
}

// Repeated elements are named with their index, and their closing brace sits at the bare prefix,
// one column left of their opening line, while the singular gatewayPoolLists block closes level
// with its name.
TEST(GatewayPoolListsTest, DescribesRequestsAndNumberedPools) {
  EXPECT_EQ(GetGatewayPoolsRequest().getDescription(""), "");
  EXPECT_EQ(GetGatewayPoolsRequest::getBuilder()
                .setProduct(BRIMLET)
                .setPlatform(LINUX)
                .setLanguageId("en")
                .build()
                .getDescription(""),
            " product: .brimlet\n platform: .linux\n languageId: en \n");
  EXPECT_EQ(lists({pool(1)}, {pool(2)}).getDescription(""),
            " gatewayPools[0] {\n   id: 1 \n}\n optimalGatewayPools[0] {\n   id: 2 \n}\n");
  EXPECT_EQ(GetGatewayPoolsResponse::getBuilder()
                .setGatewayPoolLists(lists({pool(1)}))
                .build()
                .getDescription(""),
            " gatewayPoolLists {\n   gatewayPools[0] {\n     id: 1 \n  }\n }\n");
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
