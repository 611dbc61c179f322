#include <gtest/gtest.h>

#include "msgkit/CanonicalText.h"

namespace msgkit {
namespace {

TEST(CanonicalTextTest, NormalisesValidUtf8AndLeavesEverythingElseAsItIs) {
  struct Case {
    const char* input;
    const char* normalized;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"e\xCC\x81", "\xC3\xA9"},                     // e + combining acute -> é
      {"\xC3\xA9", "\xC3\xA9"},                      // already composed
      {"\xE2\x84\xAB", "\xC3\x85"},                  // angstrom sign -> Å (canonical)
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},              // the fi ligature is only compatible
      {"\xFF\xFE e\xCC\x81", "\xFF\xFE e\xCC\x81"},  // not UTF-8: untouched
  };
  for (const Case& c : cases)
    EXPECT_EQ(CanonicalText::normalized(c.input), c.normalized) << c.input;
  const std::string surrogateHalf = "\xED\xA0\x80 e\xCC\x81";
  EXPECT_EQ(CanonicalText::normalized(surrogateHalf), surrogateHalf) << "no UTF-8: untouched";
  EXPECT_TRUE(CanonicalText::equivalent("Bogot\xC3\xA1", "Bogota\xCC\x81"));
  EXPECT_FALSE(CanonicalText::equivalent("fi", "\xEF\xAC\x81"));
}

}  // namespace
}  // namespace msgkit
