#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace schemas::testing {

// Encodes protobuf wire bytes by hand, field by field, so that expected bytes in the tests
// come from the field tables and not from the generated code under test.
class WireBuilder {
 public:
  WireBuilder& varint(int field, uint64_t value);
  // Negative int32 and enum values travel sign-extended to ten bytes.
  WireBuilder& signedVarint(int field, int64_t value);
  WireBuilder& fixed64(int field, uint64_t value);
  WireBuilder& bytes(int field, std::string_view value);
  WireBuilder& message(int field, const WireBuilder& inner);
  WireBuilder& packedVarints(int field, std::initializer_list<uint64_t> values);
  // Appends what another builder encoded.
  WireBuilder& append(const WireBuilder& other);

  const std::string& str() const { return out_; }

 private:
  void tag(int field, int wireType);
  void rawVarint(uint64_t value);

  std::string out_;
};

}  // namespace schemas::testing
