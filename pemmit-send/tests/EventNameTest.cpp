#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pemmit-send/EventName.h"

namespace pemmit {
namespace {

using Numbers = std::optional<std::vector<std::int32_t>>;

TEST(EventNameTest, NamedAndDottedEventsGiveTheirNumbers) {
  const std::pair<std::string, Numbers> cases[] = {
      {"install", std::vector<std::int32_t>{13, 0, 4}},
      {"uninstall", std::vector<std::int32_t>{13, 0, 5, 3}},
      {"update", std::vector<std::int32_t>{13, 0, 3}},
      {"13.0.4", std::vector<std::int32_t>{13, 0, 4}},
      {"13.0.5.3", std::vector<std::int32_t>{13, 0, 5, 3}},
      {"-7", std::vector<std::int32_t>{-7}},
      {"+7", std::vector<std::int32_t>{7}},
      // The scan stops at the first character that does not fit.
      {"13.0.4x", std::vector<std::int32_t>{13, 0, 4}},
      {"13.", std::vector<std::int32_t>{13}},
      {"13..4", std::vector<std::int32_t>{13}},
      {"13 .0", std::vector<std::int32_t>{13}},
      {" 13. 0", std::vector<std::int32_t>{13, 0}},
      {"13.0.5.3 ", std::vector<std::int32_t>{13, 0, 5, 3}},
      {"-2147483648.2147483647", std::vector<std::int32_t>{INT32_MIN, INT32_MAX}},
  };
  for (const auto& [name, numbers] : cases) EXPECT_EQ(parseEventName(name), numbers) << name;
}

TEST(EventNameTest, InvalidNamesGiveNothing) {
  const std::string cases[] = {
      "",
      " ",
      "abc",
      "Install",
      "install ",
      "-",
      ".13",
      // Text after a fourth number lands in the remainder.
      "13.0.5.3.1",
      "13.0.5.3x",
      // A number beyond 32 bits is no event of ours rather than some other event.
      "2147483648",
      "13.99999999999999999999",
  };
  for (const auto& name : cases) EXPECT_EQ(parseEventName(name), std::nullopt) << name;
}

}  // namespace
}  // namespace pemmit
