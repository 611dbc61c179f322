/*
 * Appends protobuf wire-format fields to an internal byte string. Each public method writes a tag,
 * the field number shifted left three bits and ORed with the wire type, then the payload, and
 * returns the builder so calls can chain. Nested messages and packed runs are built in a separate
 * builder and then written as length-delimited bytes.
 */
#include "schemas/testing/WireBuilder.h"

namespace schemas::testing {

namespace {
constexpr int kVarint = 0;
constexpr int kFixed64 = 1;
constexpr int kLengthDelimited = 2;
}  // namespace

WireBuilder& WireBuilder::varint(int field, uint64_t value) {
  tag(field, kVarint);
  rawVarint(value);
  return *this;
}

// The cast keeps the two's-complement bits, so -1 becomes a full ten-byte varint, the same form an
// int32 or enum field uses for negatives.
WireBuilder& WireBuilder::signedVarint(int field, int64_t value) {
  return varint(field, static_cast<uint64_t>(value));
}

WireBuilder& WireBuilder::fixed64(int field, uint64_t value) {
  tag(field, kFixed64);
  // Least significant byte first, eight bytes whatever the value.
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return *this;
}

WireBuilder& WireBuilder::bytes(int field, std::string_view value) {
  tag(field, kLengthDelimited);
  rawVarint(value.size());
  out_.append(value);
  return *this;
}

WireBuilder& WireBuilder::message(int field, const WireBuilder& inner) {
  return bytes(field, inner.str());
}

WireBuilder& WireBuilder::packedVarints(int field, std::initializer_list<uint64_t> values) {
  WireBuilder run;
  for (uint64_t value : values) run.rawVarint(value);
  return bytes(field, run.str());
}

WireBuilder& WireBuilder::append(const WireBuilder& other) {
  out_.append(other.out_);
  return *this;
}

void WireBuilder::tag(int field, int wireType) {
  rawVarint((static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(wireType));
}

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last. For
// example, 300 is written as 0xAC 0x02.
void WireBuilder::rawVarint(uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

}  // namespace schemas::testing
