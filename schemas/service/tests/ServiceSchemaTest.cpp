/*
 * Fixes the binary wire form of the service envelope HlmMsg and its payload messages by comparing
 * SerializeAsString with raw byte strings from bytes. It covers exact encodings, including
 * two-byte tags of high field numbers, and the defaults of an empty payload. It also covers parse
 * failures, enumeration numbers kept as unknown data, merging of repeated sub-messages and the
 * size of a negative int32.
 */
#include <gtest/gtest.h>

#include <string>

#include "hlmsg.pb.h"
#include "schemas/testing/WireHex.h"

namespace {

using schemas::testing::bytes;

TEST(ServiceSchemaTest, PingRequestSerializesToTheThirteenKnownBytes) {
  HlmMsg msg;
  msg.set_type(HLM_MSG_REQUEST);
  msg.set_opcode(HLM_REQ_PING);
  msg.set_client_data(5);
  // 0x21 is field 4 with 64-bit type, so client_data 5 takes eight little-endian bytes: 2 + 2 + 9
  // = 13 bytes in all.
  EXPECT_EQ(msg.SerializeAsString(),
            bytes({0x08, 0x02, 0x10, 0x01, 0x21, 0x05, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(msg.GetTypeName(), "HlmMsg");
}

TEST(ServiceSchemaTest, TwoByteTagsOfHighFieldNumbers) {
  HlmCredentialsRequest credentials;
  credentials.set_sha256("ab");
  // 8A 01 is the varint 138 = 17 << 3 | 2, field 17 length-delimited, so a field number above 15
  // needs a two-byte tag.
  EXPECT_EQ(credentials.SerializeAsString(), bytes({0x8A, 0x01, 0x02, 'a', 'b'}));

  HlmMsg msg;
  msg.mutable_credentials_request();
  EXPECT_EQ(msg.SerializeAsString(), bytes({0xEA, 0x06, 0x00}));

  msg.Clear();
  msg.mutable_kill_switch()->set_enabled(false);
  // E2 0F is 0x62 + 15 × 128 = 2018 = 252 << 3 | 2, field 252; enabled false is written because it
  // was set.
  EXPECT_EQ(msg.SerializeAsString(), bytes({0xE2, 0x0F, 0x02, 0x08, 0x00}));

  msg.Clear();
  msg.mutable_updateconfig_request();
  EXPECT_EQ(msg.SerializeAsString(), bytes({0xE2, 0x0D, 0x00}));
}

TEST(ServiceSchemaTest, EmptyPayloadIsAnEnvelopeWithNothingPresentAndDefaultsRead) {
  HlmMsg msg;
  // An empty input is a valid message, with every field absent.
  ASSERT_TRUE(msg.ParseFromString(""));
  EXPECT_FALSE(msg.has_type());
  EXPECT_FALSE(msg.has_opcode());
  EXPECT_EQ(msg.type(), HLM_MSG_NOTIFICATION);
  EXPECT_EQ(msg.opcode(), HLM_REQ_PING);
  EXPECT_FALSE(msg.has_kill_switch());
  // kill_switch() returns a default instance, so its fields can be read without making it present.
  EXPECT_FALSE(msg.kill_switch().enabled());
  EXPECT_EQ(msg.error_code(), 0);
}

TEST(ServiceSchemaTest, MalformedInputFailsTheWholeParse) {
  const std::string cases[] = {
      bytes({0x08, 0x02, 0x00}),        // tag 0 before the end
      bytes({0xE2, 0x0F, 0x05, 0x08}),  // kill_switch longer than the payload
      bytes({0x08}),                    // truncated value
      bytes(
          {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),  // bad varint
      bytes({0x0C}),  // end-group wire type
  };
  for (const std::string& input : cases) {
    HlmMsg msg;
    EXPECT_FALSE(msg.ParseFromString(input)) << testing::PrintToString(input);
  }
}

TEST(ServiceSchemaTest, InvalidEnumerationValuesLandInUnknownFieldsAndComeBackOut) {
  HlmMsg msg;
  // FB 01 is the varint 251 (0x7B + 128), which HlmMsgOpcode does not define, so opcode stays
  // absent while the bytes are written back unchanged.
  ASSERT_TRUE(msg.ParseFromString(bytes({0x08, 0x02, 0x10, 0xFB, 0x01})));
  EXPECT_TRUE(msg.has_type());
  EXPECT_FALSE(msg.has_opcode());
  EXPECT_EQ(msg.SerializeAsString(), bytes({0x08, 0x02, 0x10, 0xFB, 0x01}));

  for (unsigned type : {0u, 5u}) {
    HlmMsg other;
    ASSERT_TRUE(other.ParseFromString(bytes({0x08, type})));
    EXPECT_FALSE(other.has_type());
  }
  // Validity is checked per number, not by range: opcode 999 is valid though 251 is not.
  EXPECT_FALSE(HlmMsgOpcode_IsValid(251));
  EXPECT_TRUE(HlmMsgOpcode_IsValid(999));
  EXPECT_FALSE(HlmMsgType_IsValid(0));
  EXPECT_TRUE(HlmMsgType_IsValid(4));
  EXPECT_FALSE(HlmUpdateChannel_IsValid(2));
}

TEST(ServiceSchemaTest, UpdateConfigDefaultsAndInvalidChannel) {
  HlmUpdateConfig config;
  ASSERT_TRUE(config.ParseFromString(""));
  // auto_program_update_enabled reads true while absent, so its default is true.
  EXPECT_TRUE(config.auto_program_update_enabled());
  EXPECT_FALSE(config.has_auto_program_update_enabled());
  EXPECT_EQ(config.update_channel(), HLM_UPDATE_CHANNEL_RELEASE);

  // 0x20 is field 4 as a varint; channel 2 is invalid, so update_channel stays absent.
  ASSERT_TRUE(config.ParseFromString(bytes({0x20, 0x02})));
  EXPECT_FALSE(config.has_update_channel());

  config.Clear();
  config.set_auto_program_update_enabled(true);  // present fields are written even at default
  EXPECT_EQ(config.SerializeAsString(), bytes({0x10, 0x01}));
}

TEST(ServiceSchemaTest, UnknownFieldsSurviveAfterTheKnownOnes) {
  // enabled = true, then field 300 as a string "xy".
  const std::string input = bytes({0xE2, 0x12, 0x02, 'x', 'y', 0x08, 0x01});
  HlmKillSwitch killSwitch;
  ASSERT_TRUE(killSwitch.ParseFromString(input));
  EXPECT_TRUE(killSwitch.enabled());
  // E2 12 is 2402 = 300 << 3 | 2; the unknown field came first in the input but is written after
  // the known enabled field.
  EXPECT_EQ(killSwitch.SerializeAsString(), bytes({0x08, 0x01, 0xE2, 0x12, 0x02, 'x', 'y'}));

  // A reader that does not know field 17 keeps it.
  HlmKillSwitch unaware;
  ASSERT_TRUE(unaware.ParseFromString(bytes({0x8A, 0x01, 0x01, 'z'})));
  EXPECT_EQ(unaware.SerializeAsString(), bytes({0x8A, 0x01, 0x01, 'z'}));
}

TEST(ServiceSchemaTest, RepeatedSubMessagesMergeAndParametersAppend) {
  const std::string input =
      bytes({0xE2, 0x0F, 0x02, 0x08, 0x01,  // kill_switch { enabled }
             0xE2, 0x0F, 0x02, 0x10, 0x01,  // kill_switch { active }
             0xD2, 0x0F, 0x03, 0x0A, 0x01, 'a', 0xD2, 0x0F, 0x03, 0x0A, 0x01, 'b'});
  HlmMsg msg;
  ASSERT_TRUE(msg.ParseFromString(input));
  // The two kill_switch occurrences merge, so both enabled and active end up true.
  EXPECT_TRUE(msg.kill_switch().enabled());
  EXPECT_TRUE(msg.kill_switch().active());
  // D2 0F is field 250, log_request; its repeated parameter strings append across both occurrences
  // in input order.
  ASSERT_EQ(msg.log_request().parameter_size(), 2);
  EXPECT_EQ(msg.log_request().parameter(0), "a");
  EXPECT_EQ(msg.log_request().parameter(1), "b");
}

TEST(ServiceSchemaTest, NegativeErrorCodeTakesTenBytes) {
  HlmMsg msg;
  msg.set_error_code(-1);
  // One tag byte plus the ten-byte varint of sign-extended -1 gives 11.
  EXPECT_EQ(msg.ByteSizeLong(), 11u);
}

}  // namespace
