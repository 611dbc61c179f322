/*
 * Checks the product information and configuration messages. Each Chrome flag is pinned to literal
 * bytes, and unset booleans are checked to read false. The configuration is pinned to a hand-built
 * encoding that is reused inside its request and response wrappers. A second test feeds
 * information bytes under numbers the message does not define and expects them written back after
 * the defined ones.
 */
#include <gtest/gtest.h>

#include "product.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::bytes;
using schemas::testing::keepsUndefined;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(ProductSchemaTest, EveryMessageWritesEveryField) {
  KvProductInfo installed;
  installed.set_is_chrome_installed(true);
  KvProductInfo branded;
  branded.set_is_chrome_korvel_branded(true);
  KvProductInfo activated;
  activated.set_is_chrome_activated(true);
  KvProductInfoResponse infoResponse;
  // Setting false still puts the field on the wire, as the expected varint(10, 0) below shows, so
  // an explicitly cleared flag is distinguishable from an unset one.
  infoResponse.mutable_info()->set_is_chrome_installed(false);

  KvProductConfig config;
  config.set_halcyra_offers_enabled(true);
  config.set_securityreport_offers_enabled(false);
  const WireBuilder configWire = WireBuilder().varint(1, 1).varint(2, 0);
  KvProductConfigRequest request;
  *request.mutable_config() = config;
  KvProductConfigResponse response;
  *response.mutable_config() = config;

  // The literal tags follow from number << 3 with wire type 0: field 10 gives 0x50, 11 gives 0x58
  // and 12 gives 0x60, each followed by the value 1.
  runAll({
      writes("Chrome installed", installed, bytes({0x50, 0x01})),
      writes("Chrome branded", branded, bytes({0x58, 0x01})),
      writes("Chrome activated", activated, bytes({0x60, 0x01})),
      writes("information response", infoResponse,
             WireBuilder().message(1, WireBuilder().varint(10, 0)).str()),
      writes("configuration", config, configWire.str()),
      writes("configuration request", request, WireBuilder().message(1, configWire).str()),
      writes("configuration response", response, WireBuilder().message(1, configWire).str()),
  });

  EXPECT_FALSE(KvProductConfig().halcyra_offers_enabled());
  EXPECT_FALSE(KvProductInfoResponse().info().is_chrome_activated());
}

TEST(ProductSchemaTest, InformationKeepsWhatArrivesUnderNumbersOneToNine) {
  // Input under number 1 or 9 lands in the unknown fields, so the expected output moves it after
  // the known field 10 or 12.
  runAll({
      keepsUndefined<KvProductInfo>("number 1", WireBuilder().varint(1, 1).varint(12, 1).str(),
                                    WireBuilder().varint(12, 1).varint(1, 1).str()),
      keepsUndefined<KvProductInfo>("number 9", WireBuilder().bytes(9, "x").varint(10, 1).str(),
                                    WireBuilder().varint(10, 1).bytes(9, "x").str()),
  });
}

}  // namespace
}  // namespace shared_service_test
