/*
 * Checks revocation requests and responses against protobuf wire bytes. It covers the request's
 * single ticket text and its presence rules, and a response that keeps all it receives as unknown
 * data.
 */
#include <gtest/gtest.h>

#include "id_korvel_server2.pb.h"
#include "schemas/testing/BuilderMessages.h"

namespace Com::Korvel::Id::Proto {
namespace {

using schemas::testing::encoded;
using schemas::testing::expectReads;
using schemas::testing::expectWritten;
using schemas::testing::parsedHex;
using schemas::testing::ReadCase;
using schemas::testing::WireCase;
using schemas::testing::writtenHex;

// Presence decides what is written: a set empty ticket becomes 0A 00, while clearTicket removes
// the field and leaves no bytes.
TEST(TicketRevocationMessagesTest, WireExamples) {
  const WireCase writes[] = {
      {"three letters",
       [] { return encoded(RevokeTicketRequest::getBuilder().setTicket("abc").build()); },
       "0A 03 61 62 63"},
      {"empty ticket is still written",
       [] { return encoded(RevokeTicketRequest::getBuilder().setTicket("").build()); }, "0A 00"},
      {"cleared ticket is not",
       [] {
         return encoded(RevokeTicketRequest::getBuilder().setTicket("abc").clearTicket().build());
       },
       ""},
  };
  expectWritten(writes);

  const ReadCase reads[] = {
      {"empty ticket", "0A 00",
       [](const std::string& in) {
         const auto m = RevokeTicketRequest::parseFrom(in);
         EXPECT_TRUE(m.hasTicket());
         EXPECT_EQ(m.ticket(), "");
         return writtenHex(m);
       },
       "0A 00"},
      {"field 1 as a varint is an unknown field", "08 05",
       [](const std::string& in) {
         // 0x08 is field 1 with the varint wire type, which does not fit the text field, so it
         // stays unknown and hasTicket is false.
         const auto m = RevokeTicketRequest::parseFrom(in);
         EXPECT_FALSE(m.hasTicket());
         return writtenHex(m);
       },
       "08 05"},
      {"empty response", "",
       [](const std::string& in) {
         const auto m = RevokeTicketResponse::parseFrom(in);
         EXPECT_EQ(m, RevokeTicketResponse());
         EXPECT_EQ(m.getDescription(""), "");
         return writtenHex(m);
       },
       ""},
      {"whatever the service sends stays in the response", "08 01 12 01 61",
       [](const std::string& in) {
         // Every field here is unknown to the response. They still make it unequal to a default
         // one, and they survive toBuilder and build unchanged.
         const auto m = RevokeTicketResponse::parseFrom(in);
         EXPECT_NE(m, RevokeTicketResponse());
         EXPECT_EQ(m.toBuilder().build(), m);
         return writtenHex(m.toBuilder().build());
       },
       "08 01 12 01 61"},
  };
  expectReads(reads);
}

// Merging appends the other message's unknown fields after the builder's own; merging an empty
// response adds nothing.
TEST(TicketRevocationMessagesTest, MergingResponsesMergesTheirUnknownFields) {
  auto builder =
      RevokeTicketResponse::builderWithPrototype(parsedHex<RevokeTicketResponse>("08 01"));
  builder.mergeFrom(RevokeTicketResponse());
  EXPECT_EQ(writtenHex(builder.build()), "08 01");
  builder.mergeFrom(parsedHex<RevokeTicketResponse>("10 02"));
  EXPECT_EQ(writtenHex(builder.build()), "08 01 10 02");
}

}  // namespace
}  // namespace Com::Korvel::Id::Proto
