/*
 * Renders a message as indented text lines by reflection. describe walks the present fields in
 * number order and then the unknown fields. appendField writes one line per value or list element
 * through FieldValue::forEach and recurses into describe two blanks deeper for nested messages;
 * describeUnknown does the same for unknown fields and groups. The helpers turn single values into
 * text.
 */
#include "msgkit/TextDescription.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "msgkit/EnumText.h"
#include "msgkit/FieldValue.h"
#include "msgkit_options.pb.h"

namespace msgkit {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

template <typename Float>
std::string floatText(Float value) {
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back as the same value, for
  // example 0.1f as 0.1.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string hexText(std::uint64_t value, int digits) {
  char buffer[24];
  // Zero-padded to the given width: a fixed32 of 255 prints as 0x000000ff.
  std::snprintf(buffer, sizeof buffer, "0x%0*" PRIx64, digits, value);
  return buffer;
}

// The platform's short description of a byte buffer: its length, never its content.
std::string bytesText(std::size_t length) { return std::to_string(length) + " bytes"; }

std::string scalarText(const FieldValue::Value& value) {
  // The generic branch covers the integer alternatives, printed in decimal by to_string.
  return std::visit(
      Overloaded{
          [](bool v) { return std::string(v ? "true" : "false"); },
          [](float v) { return floatText(v); },
          [](double v) { return floatText(v); },
          [](const google::protobuf::EnumValueDescriptor* v) { return EnumText::description(*v); },
          [](const FieldValue::Text& v) { return v.value; },
          [](const FieldValue::Bytes& v) { return bytesText(v.value.size()); },
          [](const Message*) { return std::string(); },  // described as a block instead
          [](auto v) { return std::to_string(v); },
      },
      value);
}

}  // namespace

std::string TextDescription::describe(const Message& message, std::string_view indent) {
  std::vector<const FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);  // present fields, by number
  std::string out;
  for (const FieldDescriptor* field : fields) appendField(out, message, *field, indent);
  out += describeUnknown(message.GetReflection()->GetUnknownFields(message), indent);
  return out;
}

void TextDescription::appendField(std::string& out, const Message& message,
                                  const FieldDescriptor& field, std::string_view indent) {
  const std::string nested = std::string(indent) + "  ";
  // Read once per field, so every element of a secret list is redacted as well.
  const bool secret = field.options().GetExtension(msgkit::secret);
  FieldValue::forEach(message, field, [&](const FieldValue::Value& value, int index) {
    // Examples at indent "": a singular int32 5 gives " id: 5 ", the second element "x" of a text
    // list gives " tags[1]: x", and a singular nested message gives " sub {", its lines two blanks
    // deeper, then " }".
    out.append(indent).append(" ").append(field.name());
    // Only list elements have an index of zero or more, so only they get a bracketed position.
    if (index >= 0) out.append("[").append(std::to_string(index)).append("]");
    if (const auto* const* sub = std::get_if<const Message*>(&value)) {
      // A singular block closes with a blank before the brace, a list element's without.
      out.append(" {\n").append(describe(**sub, nested)).append(indent);
      out.append(index >= 0 ? "}\n" : " }\n");
      return;
    }
    out.append(": ").append(secret ? kRedacted : scalarText(value));
    // Every singular scalar line but an enum's ends with a blank before the line feed.
    const bool isEnum = std::holds_alternative<const google::protobuf::EnumValueDescriptor*>(value);
    out.append(index >= 0 || isEnum ? "\n" : " \n");
  });
}

std::string TextDescription::describeUnknown(const google::protobuf::UnknownFieldSet& fields,
                                             std::string_view indent) {
  using google::protobuf::UnknownField;
  std::string out;
  for (int i = 0; i < fields.field_count(); ++i) {
    const UnknownField& field = fields.field(i);
    // Unknown fields carry no name, so the line starts with the field number, for example " 7:
    // 150" for a varint.
    out.append(indent).append(" ").append(std::to_string(field.number()));
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        out.append(": ").append(std::to_string(field.varint())).append("\n");
        break;
      case UnknownField::TYPE_FIXED32:
        out.append(": ").append(hexText(field.fixed32(), 8)).append("\n");
        break;
      case UnknownField::TYPE_FIXED64:
        out.append(": ").append(hexText(field.fixed64(), 16)).append("\n");
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        out.append(": ").append(bytesText(field.length_delimited().size())).append("\n");
        break;
      case UnknownField::TYPE_GROUP:
        // A group's fields sit one level deeper, and the block closes with a blank before the
        // brace, like a singular message.
        out.append(" {\n")
            .append(describeUnknown(field.group(), std::string(indent) + "  "))
            .append(indent)
            .append(" }\n");
        break;
    }
  }
  return out;
}

}  // namespace msgkit
