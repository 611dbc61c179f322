/*
 * Tests that YpmQuery::fields keeps only exact p_pro and p_hlcs name=value pairs, in the URL's
 * order. Values stay undecoded, and the fragment is ignored. It also checks that line wraps an
 * empty result as ypmQuery:{} plus a newline.
 */
#include <gtest/gtest.h>

#include "quillet/app/YpmQuery.h"

namespace quillet::app {
namespace {

TEST(YpmQueryTest, KeepsOnlyTheProductAndControllerPairsInQueryOrder) {
  const struct {
    const char* url;
    const char* fields;
  } cases[] = {
      {"https://m.test/b?p_pro=7&p_hlcs=ab", R"("p_pro":"7","p_hlcs":"ab")"},
      {"https://m.test/b?p_hlcs=ab&x=1&p_pro=7#top", R"("p_hlcs":"ab","p_pro":"7")"},
      // Other names, even the ones that look alike, and malformed pairs are skipped.
      {"https://m.test/b?p_ver=1&p_lang=en&p_pro2=3&p_pro&p_hlcs=a=b", ""},
      {"https://m.test/b", ""},
      {"https://m.test/b?", ""},
      {"https://m.test/b?p_pro=&p_hlcs=%20x", R"("p_pro":"","p_hlcs":"%20x")"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(YpmQuery::fields(test.url), test.fields) << test.url;
  }
  EXPECT_EQ(YpmQuery::line("https://m.test/b?x=1"), "ypmQuery:{}\n");
}

}  // namespace
}  // namespace quillet::app
