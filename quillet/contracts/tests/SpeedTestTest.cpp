/*
 * Checks the dictionary a speed-test result becomes: the location appears only as its key, under
 * "id", and the type appears as its name.
 */
#include <gtest/gtest.h>

#include "quillet/contracts/SpeedTest.h"

using platform::PropertyValue;
using quillet::HLCLocation;
using quillet::SpeedTestResult;
using quillet::SpeedTestType;

namespace {

TEST(SpeedTestTest, AResultReachesTheMainApplicationUnderTheLocationsKey) {
  SpeedTestResult result;
  // create takes the host name first and then the key, so "de-ber" is the key that shows up as the
  // id.
  result.location = HLCLocation::create("de-ber.example.net", "de-ber");
  result.index = 3;
  result.type = SpeedTestType::download;
  result.progress = 0.5;
  result.measurement = 87.25;
  EXPECT_EQ(result.dictionary(), (PropertyValue::Dictionary{{"id", "de-ber"},
                                                            {"index", 3},
                                                            {"type", "download"},
                                                            {"progress", 0.5},
                                                            {"measurement", 87.25}}));

  // Without a location, "id" is still present as empty text, and the ping type is written as
  // "ping".
  result.location = nullptr;
  result.type = SpeedTestType::ping;
  const auto dictionary = result.dictionary();
  EXPECT_EQ(dictionary.at("id"), PropertyValue(""));
  EXPECT_EQ(dictionary.at("type"), PropertyValue("ping"));
}

}  // namespace
