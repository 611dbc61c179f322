#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>

#include "msgkit/FieldValue.h"

namespace msgkit {

// The family's hash (`hashValue`): h = 7, then h = h × 31 + term for every present
// field in field-number order (one step per list element) and for every extension
// range of the message at its place in that order (the range's term is the hash of
// the extensions in it, whether any is set or not), last h = h × 31 + the hash of the
// unknown fields; signed 64-bit arithmetic that wraps. An enumeration's term is
// its number, a nested message's its own hash, every other value's the standard hash
// of the value (a text's taken of its canonical form, so that it agrees with the
// family's equality). Hash values mean something only within one process.
class MessageHash {
 public:
  static std::int64_t hashValue(const google::protobuf::Message& message);
  static std::int64_t unknownFieldsHash(const google::protobuf::UnknownFieldSet& fields);
  // The term of one extension range: the fold of 7 and 31 over the values of the
  // extensions set in it, by number.
  static std::int64_t extensionsHash(const google::protobuf::Message& message,
                                     const google::protobuf::Descriptor::ExtensionRange& range);

 private:
  static std::uint64_t term(const FieldValue::Value& value);
};

}  // namespace msgkit
