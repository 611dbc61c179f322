#pragma once

#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "schemas/testing/WireBuilder.h"
#include "schemas/testing/WireHex.h"

// Wire checks for the classes protoc generates (lite or full runtime).
namespace schemas::testing {

// The message's bytes in hexadecimal, after checking that the size it announces matches them.
inline std::string serializedHex(const google::protobuf::MessageLite& message) {
  const std::string bytes = message.SerializeAsString();
  EXPECT_EQ(message.ByteSizeLong(), bytes.size());
  return toHex(bytes);
}

// One row of a table-driven test: a label for the failure message and the check itself.
struct NamedCheck {
  std::string label;
  std::function<void()> run;
};

inline void runAll(const std::vector<NamedCheck>& checks) {
  for (const NamedCheck& check : checks) {
    SCOPED_TRACE(check.label);
    check.run();
  }
}

// The built message writes exactly the expected bytes, and a reader of its type places every
// one of those bytes in a known field and writes them back unchanged.
template <class M>
NamedCheck writes(std::string label, const M& built, std::string expected) {
  return {std::move(label), [wire = built.SerializeAsString(), expected = std::move(expected)] {
            EXPECT_EQ(toHex(wire), toHex(expected));
            M reread;
            ASSERT_TRUE(reread.ParseFromString(expected));
            EXPECT_TRUE(reread.unknown_fields().empty()) << toHex(reread.unknown_fields());
            EXPECT_EQ(toHex(reread.SerializeAsString()), toHex(expected));
            EXPECT_EQ(reread.ByteSizeLong(), expected.size());
          }};
}

// Each value, which the field's enum does not admit, leaves the field absent and reading its
// default; the value is kept with the unknown fields, which are written after the known ones
// (here the fields of `known`, read after the rejected value).
template <class M, class E>
NamedCheck keepsRejected(std::string label, bool (M::*has)() const, E (M::*get)() const, E fallback,
                         int field, std::vector<int64_t> values, WireBuilder known = {}) {
  return {std::move(label), [=] {
            for (int64_t value : values) {
              SCOPED_TRACE(value);
              M msg;
              ASSERT_TRUE(msg.ParseFromString(
                  WireBuilder().signedVarint(field, value).append(known).str()));
              EXPECT_FALSE((msg.*has)());
              EXPECT_EQ((msg.*get)(), fallback);
              EXPECT_FALSE(msg.unknown_fields().empty());
              EXPECT_EQ(toHex(msg.SerializeAsString()),
                        toHex(WireBuilder(known).signedVarint(field, value).str()));
            }
          }};
}

// Input under numbers or wire types the message does not define is kept with the unknown
// fields and written back after the known ones.
template <class M>
NamedCheck keepsUndefined(std::string label, std::string input, std::string output) {
  return {std::move(label), [=] {
            M msg;
            ASSERT_TRUE(msg.ParseFromString(input));
            EXPECT_FALSE(msg.unknown_fields().empty());
            EXPECT_EQ(toHex(msg.SerializeAsString()), toHex(output));
          }};
}

// A field that was never set, or was cleared, is absent, reads its default and is not written.
template <class M, class T>
NamedCheck absentReads(std::string label, bool (M::*has)() const, T (M::*get)() const, T expected,
                       std::type_identity_t<std::function<void(M&)>> set) {
  return {std::move(label), [=] {
            M msg;
            EXPECT_FALSE((msg.*has)());
            EXPECT_EQ((msg.*get)(), expected);
            set(msg);
            EXPECT_TRUE((msg.*has)());
            msg.Clear();
            EXPECT_FALSE((msg.*has)());
            EXPECT_EQ((msg.*get)(), expected);
            EXPECT_EQ(msg.ByteSizeLong(), 0u);
          }};
}

// The validity test of a generated enum admits exactly the given numbers.
inline NamedCheck admitsExactly(std::string label, bool (*isValid)(int), std::set<int> valid) {
  return {std::move(label), [=] {
            std::set<int> admitted;
            for (int value = -1100; value <= 1100; ++value) {
              if (isValid(value)) admitted.insert(value);
            }
            EXPECT_EQ(admitted, valid);
            EXPECT_FALSE(isValid(INT_MIN));
            EXPECT_FALSE(isValid(INT_MAX));
          }};
}

}  // namespace schemas::testing
