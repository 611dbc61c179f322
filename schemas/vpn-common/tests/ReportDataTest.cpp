/*
 * Tests fix how three usage report messages behave: the report with its totals and repeated
 * per-location records, the report request with its name and time window, and the location record
 * itself. They cover the varint bytes each message writes, how repeated records are parsed and
 * merged, and the hash of an empty message. They also cover JSON, in which every 64-bit number is
 * text, and the indented description form. Two local helpers build location records and reports so
 * each case reads as data.
 */
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schemas/testing/BuilderMessages.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

using nlohmann::json;
using schemas::testing::emptyUnknownHash;
using schemas::testing::encoded;
using schemas::testing::parsedHex;
using schemas::testing::rewritten;

// Builds a location record with only its byte count and name set; the other measures stay unset.
LocationReport location(std::int64_t bytes, const char* name) {
  return LocationReport::getBuilder().setBytesConsumed(bytes).setName(name).build();
}

ReportData withLocations(std::vector<LocationReport> locations) {
  return ReportData::getBuilder().setLocations(std::move(locations)).build();
}

TEST(ReportDataTest, WritesReportsAsPlainVarintsWithOneRecordPerLocation) {
  // Signed 64-bit values are plain varints, so -1 sign-extends to ten bytes. An explicit zero is
  // still written, because presence is tracked.
  schemas::testing::expectWritten({
      {"location", [] { return encoded(location(1, "x")); }, "08 01 22 01 78"},
      {"report with that location", [] { return encoded(withLocations({location(1, "x")})); },
       "22 05 08 01 22 01 78"},
      {"negative start takes ten bytes",
       [] { return encoded(ReportRequest::getBuilder().setStartDateInMillis(-1).build()); },
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"end explicitly 0",
       [] { return encoded(ReportRequest::getBuilder().setEndDateInMillis(0).build()); }, "18 00"},
      {"request in number order",
       [] {
         // The setters are called out of number order, yet the bytes still come out as field 1,
         // then 2, then 3.
         return encoded(ReportRequest::getBuilder()
                            .setEndDateInMillis(2)
                            .setStartDateInMillis(1)
                            .setVpnName("v")
                            .build());
       },
       "0A 01 76 10 01 18 02"},
      {"totals then locations",
       [] {
         // The total time of 150 becomes the two bytes 96 01: its low seven bits, 0x16, gain the
         // continuation bit 0x80 to make 0x96, and 150 >> 7 = 1 follows. An empty location writes
         // a zero-length record, while location(0, "") writes both of its fields even though their
         // values are zero.
         return encoded(ReportData::getBuilder()
                            .setLocations({LocationReport(), location(0, "")})
                            .setTotalNumberConnections(3)
                            .setTotalTimeConnectedMillis(150)
                            .setTotalBytesConsumed(1)
                            .build());
       },
       "08 01 10 96 01 18 03 22 00 22 04 08 00 22 00"},
      {"every location measure",
       [] {
         return encoded(LocationReport::getBuilder()
                            .setNumberConnections(3)
                            .setTimeConnectedMillis(2)
                            .setBytesConsumed(1)
                            .build());
       },
       "08 01 10 02 18 03"},
      {"empty report", [] { return encoded(ReportData()); }, ""},
      {"empty request", [] { return encoded(ReportRequest()); }, ""},
      {"empty location", [] { return encoded(LocationReport()); }, ""},
  });
}

TEST(ReportDataTest, EveryLocationRecordAddsOneElementInArrivalOrder) {
  // Each location record appends one element, so two empty records make two elements instead of
  // merging into one.
  const ReportData empties = parsedHex<ReportData>("22 00 22 00");
  ASSERT_EQ(empties.locations_size(), 2);
  EXPECT_EQ(empties.locations(0), LocationReport());
  EXPECT_FALSE(empties.locations(1).hasBytesConsumed());

  // The top-level totals (tags 08 and 18) arrive between the two records. Rewriting puts the
  // scalar totals first in number order and the locations after them, keeping the locations'
  // order.
  const ReportData interleaved = parsedHex<ReportData>("22 02 08 01 08 05 22 02 08 02 18 07");
  ASSERT_EQ(interleaved.locations_size(), 2);
  EXPECT_EQ(interleaved.locations(0).bytesConsumed(), 1);
  EXPECT_EQ(interleaved.locations(1).bytesConsumed(), 2);
  EXPECT_EQ(schemas::testing::writtenHex(interleaved), "08 05 18 07 22 02 08 01 22 02 08 02");

  // Field 4 as a varint is no location.
  EXPECT_EQ(rewritten<ReportData>("20 01 08 05"), "08 05 20 01");
  // Tag 0x09 is field 1 with wire type 1, a fixed 8-byte value that does not match the text name.
  // It is kept as unknown and written after the recognised start date.
  EXPECT_EQ(rewritten<ReportRequest>("09 00 00 00 00 00 00 00 00 10 01"),
            "10 01 09 00 00 00 00 00 00 00 00");
}

TEST(ReportDataTest, MergeAppendsLocationsAndOrderCountsForEquality) {
  auto builder = ReportData::getBuilder().setLocations({location(1, "A")});
  // Merging appends the other report's locations after the existing ones.
  builder.mergeFrom(withLocations({location(2, "B"), location(3, "C")}));
  EXPECT_EQ(builder.build(), withLocations({location(1, "A"), location(2, "B"), location(3, "C")}));
  const ReportData before = builder.build();
  builder.mergeFrom(ReportData());
  EXPECT_EQ(builder.build(), before);

  EXPECT_NE(withLocations({location(2, "B"), location(3, "C")}),
            withLocations({location(3, "C"), location(2, "B")}));

  auto request = ReportRequest::getBuilder().setVpnName("v").setStartDateInMillis(1);
  // For a singular number, merging replaces the value and leaves the name, which the merged
  // message does not set, in place.
  request.mergeFrom(ReportRequest::getBuilder().setStartDateInMillis(2).build());
  EXPECT_EQ(request.build(),
            ReportRequest::getBuilder().setVpnName("v").setStartDateInMillis(2).build());
}

TEST(ReportDataTest, EmptyMessagesHashToTheSeedFoldedWithTheEmptyUnknownFields) {
  // 217 is the seed 7 times 31. With no field set, only the unknown-field hash is added after it,
  // so all three empty messages hash the same.
  const std::int64_t expected = 217 + emptyUnknownHash();
  EXPECT_EQ(ReportData().hashValue(), expected);
  EXPECT_EQ(ReportRequest().hashValue(), expected);
  EXPECT_EQ(LocationReport().hashValue(), expected);
}

TEST(ReportDataTest, JsonFormWritesNumbersAsTextAndLocationsOnlyWhenThereAreAny) {
  EXPECT_EQ(ReportData().toJsonDictionary(), json::object());
  // Every 64-bit number is written as a JSON string, including -1 and 0.
  EXPECT_EQ(ReportRequest::getBuilder().setStartDateInMillis(-1).build().toJsonDictionary(),
            json({{"startDateInMillis", "-1"}}));
  EXPECT_EQ(ReportData::getBuilder()
                .setTotalBytesConsumed(5)
                .setTotalTimeConnectedMillis(0)
                .setTotalNumberConnections(-2)
                .setLocations({location(1, "x"), LocationReport()})
                .build()
                .toJsonDictionary(),
            json({{"totalBytesConsumed", "5"},
                  {"totalTimeConnectedMillis", "0"},
                  {"totalNumberConnections", "-2"},
                  {"locations", {{{"bytesConsumed", "1"}, {"name", "x"}}, json::object()}}}));

  // A bare JSON number is not accepted for a 64-bit field; only its text form is, and a leading
  // plus sign is allowed.
  EXPECT_FALSE(
      ReportData::fromJsonDictionary({{"totalNumberConnections", 3}}).hasTotalNumberConnections());
  EXPECT_EQ(
      ReportData::fromJsonDictionary({{"totalNumberConnections", "+3"}}).totalNumberConnections(),
      3);
  // If any element of the array is not an object, the whole locations list is dropped, including
  // the valid first element.
  EXPECT_EQ(ReportData::fromJsonDictionary({{"locations", {{{"name", "a"}}, 3}}}), ReportData());
  EXPECT_EQ(ReportData::fromJsonDictionary({{"locations", json::array()}}), ReportData());
  // Text that is no 64-bit decimal number is skipped; the rest of the dictionary is read.
  EXPECT_EQ(ReportRequest::fromJsonDictionary({{"startDateInMillis", "1e3"},
                                               {"endDateInMillis", "-9223372036854775809"},
                                               {"vpnName", "v"}}),
            ReportRequest::getBuilder().setVpnName("v").build());
  EXPECT_EQ(
      ReportData::fromJsonData(R"({"locations":[{"timeConnectedMillis":"4","name":"n"}]})"),
      withLocations({LocationReport::getBuilder().setTimeConnectedMillis(4).setName("n").build()}));
}

TEST(ReportDataTest, DescribesTotalsThenNumberedLocations) {
  // Nested records are numbered and opened with a brace. Their lines get the indent plus two
  // blanks, and the closing brace carries only the outer indent.
  EXPECT_EQ(ReportData::getBuilder()
                .setTotalBytesConsumed(5)
                .setLocations({LocationReport::getBuilder().setBytesConsumed(1).build()})
                .build()
                .getDescription(""),
            " totalBytesConsumed: 5 \n locations[0] {\n   bytesConsumed: 1 \n}\n");
  EXPECT_EQ(ReportRequest::getBuilder()
                .setVpnName("v")
                .setStartDateInMillis(-1)
                .setEndDateInMillis(0)
                .build()
                .getDescription(""),
            " vpnName: v \n startDateInMillis: -1 \n endDateInMillis: 0 \n");
  EXPECT_EQ(ReportData().getDescription(""), "");
  EXPECT_EQ(LocationReport::getBuilder()
                .setTimeConnectedMillis(2)
                .setNumberConnections(3)
                .setName("n")
                .build()
                .getDescription(" "),
            "  timeConnectedMillis: 2 \n  numberConnections: 3 \n  name: n \n");
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
