#include <gtest/gtest.h>

#include "hlmsg.pb.h"
#include "msg.pb.h"

namespace {

// The daemon links both package-less schemas into one binary; their enum values share the
// global scope and their type names must stay apart.
TEST(CoexistenceTest, BothEnvelopesLiveInOneBinary) {
  HlmMsg service;
  service.set_type(HLM_MSG_REQUEST);
  service.set_opcode(HLM_REQ_PING);
  service.mutable_updateconfig_request()->mutable_config()->set_update_channel(
      HLM_UPDATE_CHANNEL_BETA);

  KvMsg shared;
  shared.set_type(KV_MSG_TYPE_2);
  shared.set_opcode(KV_MSG_OPCODE_1);
  shared.mutable_updateconfig_request()->mutable_config()->set_update_channel(KV_UPDATE_CHANNEL_1);

  EXPECT_EQ(service.GetTypeName(), "HlmMsg");
  EXPECT_EQ(shared.GetTypeName(), "KvMsg");
  EXPECT_EQ(service.updateconfig_request().GetTypeName(), "HlmUpdateConfigRequest");
  EXPECT_EQ(shared.updateconfig_request().GetTypeName(), "KvUpdateConfigRequest");

  // Both envelopes put the update settings under field 220; each reads the other's bytes.
  HlmMsg serviceFromShared;
  ASSERT_TRUE(serviceFromShared.ParseFromString(shared.SerializeAsString()));
  EXPECT_EQ(serviceFromShared.updateconfig_request().config().update_channel(),
            HLM_UPDATE_CHANNEL_BETA);
  KvMsg sharedFromService;
  ASSERT_TRUE(sharedFromService.ParseFromString(service.SerializeAsString()));
  EXPECT_EQ(sharedFromService.updateconfig_request().config().update_channel(),
            KV_UPDATE_CHANNEL_1);
}

}  // namespace
