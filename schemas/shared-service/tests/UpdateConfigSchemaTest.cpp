/*
 * Checks the update settings message and the request, response and notification that each carry it
 * at field 1. When absent, its three switches read true and its channel reads 0, and an empty
 * buffer parses to a message that writes nothing. Any switch or channel that was set is written,
 * even at its default. The channel enum admits only 0 and 1, and other numbers are kept as unknown
 * and written after the known fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "schemas/testing/LiteMessages.h"
#include "updateconfig.pb.h"

namespace shared_service_test {
namespace {

using schemas::testing::absentReads;
using schemas::testing::admitsExactly;
using schemas::testing::bytes;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(UpdateConfigSchemaTest, AbsentSwitchesReadTrueAndTheChannelZero) {
  KvUpdateConfig fromEmpty;
  // Parsing an empty buffer succeeds and leaves every field absent, so writing yields nothing.
  ASSERT_TRUE(fromEmpty.ParseFromString(""));
  EXPECT_EQ(fromEmpty.SerializeAsString(), "");

  using C = KvUpdateConfig;
  runAll({
      absentReads<C, bool>("automatic definitions updates", &C::has_auto_vps_update_enabled,
                           &C::auto_vps_update_enabled, true,
                           [](C& c) { c.set_auto_vps_update_enabled(false); }),
      absentReads<C, bool>("automatic program updates", &C::has_auto_program_update_enabled,
                           &C::auto_program_update_enabled, true,
                           [](C& c) { c.set_auto_program_update_enabled(false); }),
      absentReads<C, bool>("streaming definitions updates", &C::has_streaming_vps_update_enabled,
                           &C::streaming_vps_update_enabled, true,
                           [](C& c) { c.set_streaming_vps_update_enabled(false); }),
      absentReads<C, KvUpdateChannel>("channel", &C::has_update_channel, &C::update_channel,
                                      KV_UPDATE_CHANNEL_0,
                                      [](C& c) { c.set_update_channel(KV_UPDATE_CHANNEL_1); }),
  });

  // Settings read from holders that never set them show the same defaults. Code reading through an
  // absent holder therefore sees every update switch on and channel 0.
  for (const KvUpdateConfig& config :
       {KvUpdateConfigRequest().config(), KvUpdateConfigResponse().config(),
        KvUpdateConfigNotification().config()}) {
    EXPECT_TRUE(config.auto_vps_update_enabled());
    EXPECT_TRUE(config.auto_program_update_enabled());
    EXPECT_TRUE(config.streaming_vps_update_enabled());
    EXPECT_EQ(config.update_channel(), KV_UPDATE_CHANNEL_0);
  }
}

TEST(UpdateConfigSchemaTest, PresentSwitchesAreWrittenEvenAtTheirDefault) {
  KvUpdateConfig vpsOn;
  // True is the absent default, yet the present switch is still written, as field 1 with value 1.
  vpsOn.set_auto_vps_update_enabled(true);
  KvUpdateConfig allOff;
  allOff.set_auto_vps_update_enabled(false);
  allOff.set_auto_program_update_enabled(false);
  allOff.set_streaming_vps_update_enabled(false);
  allOff.set_update_channel(KV_UPDATE_CHANNEL_1);
  // Giving every field a non-default value fixes each one's number: switches at 1 to 3 and the
  // channel at 4.
  const WireBuilder allOffWire = WireBuilder().varint(1, 0).varint(2, 0).varint(3, 0).varint(4, 1);
  // The three holders share one expected wire, which is the settings nested at field 1.
  const std::string holder = WireBuilder().message(1, allOffWire).str();

  KvUpdateConfigRequest request;
  *request.mutable_config() = allOff;
  KvUpdateConfigResponse response;
  *response.mutable_config() = allOff;
  KvUpdateConfigNotification notification;
  *notification.mutable_config() = allOff;

  runAll({
      writes("definitions updates on", vpsOn, bytes({0x08, 0x01})),
      writes("every field", allOff, allOffWire.str()),
      writes("request", request, holder),
      writes("response", response, holder),
      writes("notification", notification, holder),
      writes("request without settings", KvUpdateConfigRequest(), ""),
  });
}

TEST(UpdateConfigSchemaTest, ChannelAdmitsZeroAndOneOnly) {
  // Channel values are rejected both alone and ahead of a switch. In the second row, switch field
  // 1 is written first and the rejected 7 after it.
  runAll({
      admitsExactly("KvUpdateChannel", KvUpdateChannel_IsValid, {0, 1}),
      keepsRejected("channel", &KvUpdateConfig::has_update_channel, &KvUpdateConfig::update_channel,
                    KV_UPDATE_CHANNEL_0, 4, {2, -1}),
      keepsRejected("channel before a switch", &KvUpdateConfig::has_update_channel,
                    &KvUpdateConfig::update_channel, KV_UPDATE_CHANNEL_0, 4, {7},
                    WireBuilder().varint(1, 0)),
  });
}

}  // namespace
}  // namespace shared_service_test
