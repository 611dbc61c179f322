/*
 * Checks the wire form of the user-satisfaction survey, a list of Reason sub-messages (field 1)
 * plus a sentiment enumeration (field 2). It covers writing and reading order, unknown data,
 * out-of-range sentiments, MergeFrom and Clear.
 */
#include <gtest/gtest.h>

#include <string>

#include "Survey.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace com::korvel::vpn::analytics {
namespace {

using schemas::testing::fromHex;
using schemas::testing::serializedHex;

TEST(SurveySchemaTest, WritesReasonsInListOrderThenTheSentiment) {
  UserSatisfactionSurvey survey;
  EXPECT_EQ(serializedHex(survey), "");
  // An unset sentiment reads as POSITIVE but is not written.
  EXPECT_EQ(survey.sentiment(), POSITIVE);

  survey.set_sentiment(NEGATIVE);
  survey.add_reasons()->set_option("ab");
  // Reasons come first as field 1 though the sentiment was set earlier: 0A 04 wraps option "ab",
  // then 10 02 is NEGATIVE.
  EXPECT_EQ(serializedHex(survey), "0A 04 0A 02 61 62 10 02");

  UserSatisfactionSurvey unsetSentiment;
  // A reason with nothing set still takes an entry, written as 0A 00, so later reasons keep their
  // positions.
  unsetSentiment.add_reasons();
  Reason* second = unsetSentiment.add_reasons();
  second->set_message("m");
  // message is set before option, but option, field 1 of Reason, is written first.
  second->set_option("o");
  EXPECT_EQ(serializedHex(unsetSentiment), "0A 00 0A 06 0A 01 6F 12 01 6D");
}

TEST(SurveySchemaTest, ReadsReasonsInInputOrderAndKeepsWhatItDoesNotKnow) {
  struct Case {
    const char* name;
    const char* input;
    int reasons;
    bool hasSentiment;
    const char* rewritten;
  };
  // Sentiment 4 is out of range and kept as unknown bytes behind the reason. Within one reason a
  // second option replaces the first, while separate 0A entries each add a reason, and an
  // undefined field 3 stays inside its reason.
  const Case cases[] = {
      {"sentiment out of range", "10 04 0A 00", 1, false, "0A 00 10 04"},
      {"dismissed", "10 03", 0, true, "10 03"},
      {"two reasons in input order", "0A 03 0A 01 61 0A 03 0A 01 62", 2, false,
       "0A 03 0A 01 61 0A 03 0A 01 62"},
      {"option given twice keeps the second", "0A 06 0A 01 61 0A 01 62", 1, false,
       "0A 03 0A 01 62"},
      {"undefined field of a reason", "0A 02 18 01", 1, false, "0A 02 18 01"},
  };
  for (const Case& c : cases) {
    UserSatisfactionSurvey survey;
    ASSERT_TRUE(survey.ParseFromString(fromHex(c.input))) << c.name;
    EXPECT_EQ(survey.reasons_size(), c.reasons) << c.name;
    EXPECT_EQ(survey.has_sentiment(), c.hasSentiment) << c.name;
    EXPECT_EQ(serializedHex(survey), c.rewritten) << c.name;
  }

  UserSatisfactionSurvey ordered;
  ASSERT_TRUE(ordered.ParseFromString(fromHex("0A 03 0A 01 61 0A 03 0A 01 62")));
  // Beyond the count, the parsed list keeps the input order.
  EXPECT_EQ(ordered.reasons(0).option(), "a");
  EXPECT_EQ(ordered.reasons(1).option(), "b");
}

TEST(SurveySchemaTest, MergeAppendsReasonsAndClearResetsTheSentiment) {
  UserSatisfactionSurvey target;
  target.add_reasons()->set_option("mine");
  UserSatisfactionSurvey source;
  source.add_reasons()->set_option("theirs");
  source.set_sentiment(DISMISSED);

  // MergeFrom appends the source's reasons after the target's own and copies the source's set
  // sentiment over.
  target.MergeFrom(source);
  ASSERT_EQ(target.reasons_size(), 2);
  EXPECT_EQ(target.reasons(1).option(), "theirs");
  EXPECT_EQ(target.sentiment(), DISMISSED);

  // Clear empties the list and removes sentiment's presence, so it reads as POSITIVE again.
  target.Clear();
  EXPECT_EQ(target.reasons_size(), 0);
  EXPECT_FALSE(target.has_sentiment());
  EXPECT_EQ(target.sentiment(), POSITIVE);
  EXPECT_EQ(serializedHex(target), "");
}

TEST(SurveySchemaTest, TypeNamesCarryThePackage) {
  EXPECT_EQ(UserSatisfactionSurvey().GetTypeName(),
            "com.korvel.vpn.analytics.UserSatisfactionSurvey");
  EXPECT_EQ(Reason().GetTypeName(), "com.korvel.vpn.analytics.Reason");
}

}  // namespace
}  // namespace com::korvel::vpn::analytics
