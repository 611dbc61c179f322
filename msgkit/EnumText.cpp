/*
 * Gives the text forms of enum cases from protobuf descriptors. An explicit case_name option wins
 * over a name derived from the schema name. Schema-name lookup scans the declared values.
 */
#include "msgkit/EnumText.h"

#include <cctype>

#include "msgkit/Error.h"
#include "msgkit_options.pb.h"

namespace msgkit {

std::string EnumText::caseName(const google::protobuf::EnumValueDescriptor& value) {
  if (value.options().HasExtension(msgkit::case_name)) {
    return value.options().GetExtension(msgkit::case_name);
  }
  return derivedCaseName(value.name());
}

std::string EnumText::description(const google::protobuf::EnumValueDescriptor& value) {
  return "." + caseName(value);
}

const google::protobuf::EnumValueDescriptor& EnumText::fromSchemaName(
    const google::protobuf::EnumDescriptor& type, std::string_view text) {
  for (int i = 0; i < type.value_count(); ++i) {
    if (type.value(i)->name() == text) return *type.value(i);
  }
  throw Error(Error::Kind::invalidData, Error::kEnumConversionFailed);
}

// For example, "MIN_MAX" gives "minMax". An underscore capitalises the next letter only once some
// output exists, so "_A" gives "a".
std::string EnumText::derivedCaseName(std::string_view schemaName) {
  std::string out;
  bool startOfPiece = false;
  for (const char c : schemaName) {
    if (c == '_') {
      startOfPiece = !out.empty();
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(static_cast<char>(startOfPiece ? std::toupper(byte) : std::tolower(byte)));
    startOfPiece = false;
  }
  return out;
}

}  // namespace msgkit
