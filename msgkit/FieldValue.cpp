/*
 * Reads and writes single protobuf fields through reflection, choosing the accessor by the field's
 * C++ type. A read returns a variant: strings are split into Bytes or Text by the declared field
 * type, and sub-messages come back as pointers into the message. A write sets a singular field or
 * appends to a repeated one. The caller's overload must match the field's type, since reflection
 * rejects a mismatched accessor.
 */
#include "msgkit/FieldValue.h"

namespace msgkit {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// An unset singular field reads as its default value. For a message field the pointer refers into
// the message, so it must not outlive that message.
FieldValue::Value FieldValue::read(const Message& message, const FieldDescriptor& field) {
  const auto* r = message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return r->GetInt32(message, &field);
    case FieldDescriptor::CPPTYPE_INT64:
      return r->GetInt64(message, &field);
    case FieldDescriptor::CPPTYPE_UINT32:
      return r->GetUInt32(message, &field);
    case FieldDescriptor::CPPTYPE_UINT64:
      return r->GetUInt64(message, &field);
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(message, &field);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return r->GetFloat(message, &field);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return r->GetDouble(message, &field);
    case FieldDescriptor::CPPTYPE_ENUM:
      return r->GetEnum(message, &field);
    case FieldDescriptor::CPPTYPE_STRING:
      // Bytes and text share the string accessor, and only the declared type tells them apart. The
      // returned wrapper keeps that distinction for the caller.
      if (field.type() == FieldDescriptor::TYPE_BYTES) return Bytes{r->GetString(message, &field)};
      return Text{r->GetString(message, &field)};
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return &r->GetMessage(message, &field);
  }
  // Reached only when cpp_type names none of the cases above.
  return std::int32_t{0};
}

// Reads one element of a repeated field. The index must lie between 0 and the field's size minus
// one.
FieldValue::Value FieldValue::read(const Message& message, const FieldDescriptor& field,
                                   int index) {
  const auto* r = message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return r->GetRepeatedInt32(message, &field, index);
    case FieldDescriptor::CPPTYPE_INT64:
      return r->GetRepeatedInt64(message, &field, index);
    case FieldDescriptor::CPPTYPE_UINT32:
      return r->GetRepeatedUInt32(message, &field, index);
    case FieldDescriptor::CPPTYPE_UINT64:
      return r->GetRepeatedUInt64(message, &field, index);
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetRepeatedBool(message, &field, index);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return r->GetRepeatedFloat(message, &field, index);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return r->GetRepeatedDouble(message, &field, index);
    case FieldDescriptor::CPPTYPE_ENUM:
      return r->GetRepeatedEnum(message, &field, index);
    case FieldDescriptor::CPPTYPE_STRING:
      if (field.type() == FieldDescriptor::TYPE_BYTES) {
        return Bytes{r->GetRepeatedString(message, &field, index)};
      }
      return Text{r->GetRepeatedString(message, &field, index)};
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return &r->GetRepeatedMessage(message, &field, index);
  }
  return std::int32_t{0};
}

// On a repeated field the value is appended as a new element. On a singular field it is set, which
// also marks the field present.
void FieldValue::write(Message& m, const FieldDescriptor& f, std::int32_t v) {
  f.is_repeated() ? m.GetReflection()->AddInt32(&m, &f, v) : m.GetReflection()->SetInt32(&m, &f, v);
}

void FieldValue::write(Message& m, const FieldDescriptor& f, std::int64_t v) {
  f.is_repeated() ? m.GetReflection()->AddInt64(&m, &f, v) : m.GetReflection()->SetInt64(&m, &f, v);
}

void FieldValue::write(Message& m, const FieldDescriptor& f, std::uint32_t v) {
  f.is_repeated() ? m.GetReflection()->AddUInt32(&m, &f, v)
                  : m.GetReflection()->SetUInt32(&m, &f, v);
}

void FieldValue::write(Message& m, const FieldDescriptor& f, std::uint64_t v) {
  f.is_repeated() ? m.GetReflection()->AddUInt64(&m, &f, v)
                  : m.GetReflection()->SetUInt64(&m, &f, v);
}

void FieldValue::write(Message& m, const FieldDescriptor& f, bool v) {
  f.is_repeated() ? m.GetReflection()->AddBool(&m, &f, v) : m.GetReflection()->SetBool(&m, &f, v);
}

void FieldValue::write(Message& m, const FieldDescriptor& f, float v) {
  f.is_repeated() ? m.GetReflection()->AddFloat(&m, &f, v) : m.GetReflection()->SetFloat(&m, &f, v);
}

void FieldValue::write(Message& m, const FieldDescriptor& f, double v) {
  f.is_repeated() ? m.GetReflection()->AddDouble(&m, &f, v)
                  : m.GetReflection()->SetDouble(&m, &f, v);
}

// The string is moved into the message, whether the field is text or bytes.
void FieldValue::write(Message& m, const FieldDescriptor& f, std::string v) {
  f.is_repeated() ? m.GetReflection()->AddString(&m, &f, std::move(v))
                  : m.GetReflection()->SetString(&m, &f, std::move(v));
}

// Enums are written by their number, following the same rule: append for repeated fields, set
// otherwise.
void FieldValue::writeEnum(Message& m, const FieldDescriptor& f, int number) {
  f.is_repeated() ? m.GetReflection()->AddEnumValue(&m, &f, number)
                  : m.GetReflection()->SetEnumValue(&m, &f, number);
}

// Returns the sub-message to fill in. For a repeated field this is a new element appended to it;
// for a singular field it is the mutable message, which makes the field present. The message m
// keeps ownership in both cases.
Message& FieldValue::writeMessage(Message& m, const FieldDescriptor& f) {
  return f.is_repeated() ? *m.GetReflection()->AddMessage(&m, &f)
                         : *m.GetReflection()->MutableMessage(&m, &f);
}

}  // namespace msgkit
