#pragma once

#include <google/protobuf/message.h>

#include "msgkit/FieldValue.h"

namespace msgkit {

// The family's equality (`==`): the same has-flags, equal values for every present
// field (texts as canonically equivalent Unicode text, bytes byte by byte, lists
// element by element, nested messages by this same equality) and equal unknown fields.
// It agrees with MessageHash: equal messages have equal hashes.
class MessageEquality {
 public:
  static bool equals(const google::protobuf::Message& lhs, const google::protobuf::Message& rhs);

 private:
  static bool valueEquals(const FieldValue::Value& lhs, const FieldValue::Value& rhs);
};

}  // namespace msgkit
