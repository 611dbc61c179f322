#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "WireBuilder.h"

namespace shared_service_test {

// Literal bytes, for the byte examples that peers rely on.
inline std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Hex form, so that a failed comparison shows which byte differs.
inline std::string hex(std::string_view wire) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : wire) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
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
            EXPECT_EQ(hex(wire), hex(expected));
            M reread;
            ASSERT_TRUE(reread.ParseFromString(expected));
            EXPECT_TRUE(reread.unknown_fields().empty()) << hex(reread.unknown_fields());
            EXPECT_EQ(hex(reread.SerializeAsString()), hex(expected));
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
              EXPECT_EQ(hex(msg.SerializeAsString()),
                        hex(WireBuilder(known).signedVarint(field, value).str()));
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
            EXPECT_EQ(hex(msg.SerializeAsString()), hex(output));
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

}  // namespace shared_service_test
