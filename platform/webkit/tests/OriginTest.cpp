/*
 * Checks that Origin::of reduces a URL to its scheme, host and port, and gives nothing for text
 * that is not an absolute URL.
 */
#include <gtest/gtest.h>

#include "platform/webkit/Origin.h"

namespace platform::webkit {
namespace {

TEST(OriginTest, SchemeHostAndPortDecide) {
  struct Case {
    const char* url;
    std::optional<Origin> origin;
  };
  // Scheme and host come out lowercased, https gets port 443, path, query, fragment and "user:pw@"
  // are dropped, and the lookalike host is kept whole.
  const Case cases[] = {
      {"https://Msg.Example.com/p?a=1#x", Origin{"https", "msg.example.com", 443}},
      {"HTTP://msg.example.com:8080/", Origin{"http", "msg.example.com", 8080}},
      {"https://user:pw@msg.example.com.evil.net/",
       Origin{"https", "msg.example.com.evil.net", 443}},
      {"msg.example.com/page", std::nullopt},
      {"", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) {
    // Streaming c.url names the failing case in the report.
    EXPECT_EQ(Origin::of(c.url), c.origin) << c.url;
  }
}

}  // namespace
}  // namespace platform::webkit
