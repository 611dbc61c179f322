/*
 * Checks which addresses a TrustedPageOrigins built from a messaging address and a resource base
 * admits. Only https on the messaging host is admitted, with the host compared without case, port
 * 443 or none, and any path. Lookalike hosts, a host hidden in a query, a user part, other schemes
 * and the empty string are refused.
 */
#include <gtest/gtest.h>

#include "quillet/messaging/TrustedPageOrigins.h"

namespace quillet::messaging {
namespace {

TEST(TrustedPageOriginsTest, OnlyTheMessagingHostOverHttpsAndTheResourceBase) {
  const TrustedPageOrigins origins("https://msg.example.com/ypm", "https://res.vyr.local");
  struct Case {
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {"https://msg.example.com/ypm?p_elm=232", true},
      {"https://MSG.example.com:443/other/page", true},
      {"https://res.vyr.local/img/logo.png", true},
      {"http://msg.example.com/ypm", false},
      {"https://msg.example.com:8443/ypm", false},
      {"https://msg.example.com.evil.net/ypm", false},
      {"https://evil.net/?https://msg.example.com/", false},
      {"https://user@evil.net/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origins.admits(c.url), c.admitted) << c.url;
  }
  // A messaging host configured over http is still trusted over https only.
  const TrustedPageOrigins plain("http://msg.example.com/ypm", "");
  // The http configuration only names a host to trust; admission still demands https, and an empty
  // configuration admits nothing.
  EXPECT_TRUE(plain.admits("https://msg.example.com/x"));
  EXPECT_FALSE(plain.admits("http://msg.example.com/x"));
  EXPECT_FALSE(TrustedPageOrigins("", "").admits("https://msg.example.com/"));
}

}  // namespace
}  // namespace quillet::messaging
