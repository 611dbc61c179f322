/*
 * Checks localizedFormat with two arguments: %@ and %n$@ are filled, a third %@ becomes empty, %%
 * gives one %, and other sequences, %0$@ included, stay as written.
 */
#include <gtest/gtest.h>

#include "common/localization/LocalizedFormat.h"

namespace common {
namespace {

TEST(LocalizedFormatTest, FillsSequentialAndPositionalPlaceholders) {
  struct Case {
    const char* format;
    const char* expected;
  };
  for (const Case& c : {Case{"Connect (%@)", "Connect (a)"}, Case{"%2$@ via %1$@", "b via a"},
                        Case{"%@ %@ %@", "a b "}, Case{"100%% %@", "100% a"}, Case{"%d %", "%d %"},
                        Case{"%0$@", "%0$@"}}) {
    EXPECT_EQ(localizedFormat(c.format, {"a", "b"}), c.expected) << c.format;
  }
}

}  // namespace
}  // namespace common
