/*
 * Decides whether two messages of one type are equal by reflection. equals compares which fields
 * are present, walks each present field in number order and reads singular values once and list
 * elements by index through FieldValue. Each pair goes to valueEquals, which picks a rule by the
 * value's alternative and recurses into equals for nested messages, so the depth of the check
 * follows the message tree. Unknown fields are compared last, as serialized bytes.
 */
#include "msgkit/MessageEquality.h"

#include <google/protobuf/unknown_field_set.h>

#include <string>
#include <type_traits>
#include <vector>

#include "msgkit/CanonicalText.h"

namespace msgkit {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Serializes the unknown field set so two sets compare as byte strings; the same unknown fields
// stored in a different order compare unequal.
std::string unknownBytes(const Message& message) {
  std::string bytes;
  message.GetReflection()->GetUnknownFields(message).SerializeToString(&bytes);
  return bytes;
}

}  // namespace

bool MessageEquality::equals(const Message& lhs, const Message& rhs) {
  if (&lhs == &rhs) return true;
  if (lhs.GetDescriptor() != rhs.GetDescriptor()) return false;
  std::vector<const FieldDescriptor*> lhsFields;
  std::vector<const FieldDescriptor*> rhsFields;
  lhs.GetReflection()->ListFields(lhs, &lhsFields);  // present fields, by number
  rhs.GetReflection()->ListFields(rhs, &rhsFields);
  if (lhsFields != rhsFields) return false;  // a has-flag differs, or a list's emptiness
  for (const FieldDescriptor* field : lhsFields) {
    if (!field->is_repeated()) {
      if (!valueEquals(FieldValue::read(lhs, *field), FieldValue::read(rhs, *field))) return false;
      continue;
    }
    // Equal field lists only show that both lists are non-empty; their lengths can still differ,
    // for example 2 elements against 3.
    const int size = lhs.GetReflection()->FieldSize(lhs, field);
    if (size != rhs.GetReflection()->FieldSize(rhs, field)) return false;
    for (int i = 0; i < size; ++i) {
      if (!valueEquals(FieldValue::read(lhs, *field, i), FieldValue::read(rhs, *field, i))) {
        return false;
      }
    }
  }
  return unknownBytes(lhs) == unknownBytes(rhs);
}

bool MessageEquality::valueEquals(const FieldValue::Value& lhs, const FieldValue::Value& rhs) {
  // Both values come from the same field, so they always hold the same alternative.
  return std::visit(
      Overloaded{
          [](const FieldValue::Text& a, const FieldValue::Text& b) {
            return CanonicalText::equivalent(a.value, b.value);
          },
          [](const FieldValue::Bytes& a, const FieldValue::Bytes& b) { return a.value == b.value; },
          [](const Message* a, const Message* b) { return equals(*a, *b); },
          [](const auto& a, const auto& b) {
            // Serves the remaining scalar alternatives; the false branch exists only so that
            // mismatched pairs compile.
            if constexpr (std::is_same_v<decltype(a), decltype(b)>) {
              return a == b;
            } else {
              return false;
            }
          },
      },
      lhs, rhs);
}

}  // namespace msgkit
