/*
 * Checks that each account message writes its fields under the expected numbers, byte for byte, by
 * pairing each built message with wire bytes assembled through WireBuilder and handing every row
 * to runAll. The account record's wire is built once and reused as the nested payload of the
 * connect response, connect notification and information response, so a change to the record's
 * layout shows up in all four rows. A final parse confirms that an identifier that is not UTF-8
 * reads back unchanged.
 */
#include <gtest/gtest.h>

#include "account.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::bytes;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(AccountSchemaTest, EveryMessageWritesEveryField) {
  KvAccountInfo info;
  // The identifier holds a zero byte and bytes that are not valid UTF-8, so it must travel as raw
  // length-delimited bytes; the reparse at the end of the test checks that parsing does not reject
  // it.
  info.set_auid(bytes({0x00, 0xFF, 0xC3, 0x28}));  // not UTF-8
  info.set_uuid("6f1c");
  info.set_email("a@example.com");
  info.set_encryption_key("k");
  const WireBuilder infoWire = WireBuilder()
                                   .bytes(1, bytes({0x00, 0xFF, 0xC3, 0x28}))
                                   .bytes(2, "6f1c")
                                   .bytes(3, "a@example.com")
                                   .bytes(4, "k");

  KvAccountConnectRequest request;
  request.set_session_id("s");
  request.set_email("a@example.com");
  request.set_device_name("Mac");
  request.set_locale("en_US");
  KvAccountConnectResponse response;
  *response.mutable_info() = info;
  KvAccountConnectNotification notification;
  *notification.mutable_info() = info;
  KvAccountInfoResponse infoResponse;
  *infoResponse.mutable_info() = info;
  KvAccountInfoResponse emptyInfo;
  // mutable_info() alone marks the sub-message present with no content, which is written as 0x0A
  // 0x00: the key for field 1 length-delimited, then length zero.
  emptyInfo.mutable_info();

  runAll({
      writes("account, e-mail is field 3", info, infoWire.str()),
      writes("connect request, e-mail is field 2", request,
             WireBuilder()
                 .bytes(1, "s")
                 .bytes(2, "a@example.com")
                 .bytes(3, "Mac")
                 .bytes(4, "en_US")
                 .str()),
      writes("connect response", response, WireBuilder().message(1, infoWire).str()),
      writes("connect notification", notification, WireBuilder().message(1, infoWire).str()),
      writes("information response", infoResponse, WireBuilder().message(1, infoWire).str()),
      writes("present but empty account", emptyInfo, bytes({0x0A, 0x00})),
      writes("response without an account", KvAccountConnectResponse(), ""),
  });

  KvAccountInfo reread;
  ASSERT_TRUE(reread.ParseFromString(infoWire.str()));
  EXPECT_EQ(reread.auid(), bytes({0x00, 0xFF, 0xC3, 0x28}));
  // A default notification has no account, and reading through it yields an empty account with no
  // e-mail set.
  EXPECT_FALSE(KvAccountConnectNotification().info().has_email());
}

}  // namespace
}  // namespace shared_service_test
