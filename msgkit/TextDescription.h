#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <string>
#include <string_view>

namespace msgkit {

// The family's text form of a message (`getDescription`): one entry per present field
// in field-number order, each line starting with the indent and a blank; a scalar as
// "name: value " and a line feed, an enum as "name: .case" and a line feed, a nested
// message as a block indented two more blanks. Unknown fields come last.
//
// Fields marked secret in the schema print "<redacted>" in place of their value: a
// description may end up in a log.
class TextDescription {
 public:
  static constexpr const char* kRedacted = "<redacted>";

  static std::string describe(const google::protobuf::Message& message, std::string_view indent);

  // The unknown fields, one line per field: its number, a colon and its value (a
  // varint in decimal, a fixed-width value in hexadecimal, a length-delimited value by
  // its length only, since its content may be anything).
  static std::string describeUnknown(const google::protobuf::UnknownFieldSet& fields,
                                     std::string_view indent);

 private:
  static void appendField(std::string& out, const google::protobuf::Message& message,
                          const google::protobuf::FieldDescriptor& field, std::string_view indent);
};

}  // namespace msgkit
