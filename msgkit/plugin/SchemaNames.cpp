/*
 * Derives, from descriptors alone and with no shared state, the names the generated code uses.
 * These are capitalized field names, the root type name, a package's C++ namespace, the accessor
 * next to protoc's own field name, and a field's C++ value type.
 */
#include "msgkit/plugin/SchemaNames.h"

#include <google/protobuf/compiler/cpp/names.h>

#include <cctype>

#include "msgkit_options.pb.h"

namespace msgkit::plugin {

namespace cpp = google::protobuf::compiler::cpp;
using google::protobuf::FieldDescriptor;

// Only the first character changes, so "order_id" gives "Order_id"; empty input stays empty.
std::string SchemaNames::upperFirst(std::string_view name) {
  std::string out(name);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Without root_name, the last path part of the stem is split at non-alphanumerics and each piece
// is capitalized: "proto/my_types.proto" gives "MyTypesRoot". With no '/', npos plus one wraps to
// 0 and the whole stem stays.
std::string SchemaNames::rootName(const google::protobuf::FileDescriptor& file) {
  if (file.options().HasExtension(msgkit::root_name)) {
    return file.options().GetExtension(msgkit::root_name);
  }
  std::string stem = cpp::StripProto(file.name());
  stem = stem.substr(stem.find_last_of('/') + 1);
  std::string out;
  bool startOfPiece = true;
  for (const char c : stem) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      startOfPiece = true;
      continue;
    }
    out.push_back(startOfPiece ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                               : c);
    startOfPiece = false;
  }
  return out + "Root";
}

std::string SchemaNames::qualifiedRootName(const google::protobuf::FileDescriptor& file) {
  return cppNamespace(file) + "::" + rootName(file);
}

// Keeps protoc's trailing underscore only when protoc added one to the schema's name, as for a
// field class. Otherwise it returns the name as written.
std::string SchemaNames::accessorName(const FieldDescriptor& field) {
  return protocName(field) == field.name() + "_" ? field.name() + "_" : field.name();
}

std::string SchemaNames::protocName(const FieldDescriptor& field) { return cpp::FieldName(&field); }

std::string SchemaNames::valueType(const FieldDescriptor& field) {
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return "std::int32_t";
    case FieldDescriptor::CPPTYPE_INT64:
      return "std::int64_t";
    case FieldDescriptor::CPPTYPE_UINT32:
      return "std::uint32_t";
    case FieldDescriptor::CPPTYPE_UINT64:
      return "std::uint64_t";
    case FieldDescriptor::CPPTYPE_BOOL:
      return "bool";
    case FieldDescriptor::CPPTYPE_FLOAT:
      return "float";
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return "double";
    case FieldDescriptor::CPPTYPE_STRING:
      return "std::string";
    case FieldDescriptor::CPPTYPE_ENUM:
      return cpp::QualifiedClassName(field.enum_type());
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return cpp::QualifiedClassName(field.message_type());
  }
  return {};
}

// "a.b" gives "::a::b". An empty package gives an empty string, so qualifiedRootName then starts
// with "::".
std::string SchemaNames::cppNamespace(const google::protobuf::FileDescriptor& file) {
  std::string out;
  std::string_view package = file.package();
  while (!package.empty()) {
    const auto dot = package.find('.');
    out += "::" + std::string(package.substr(0, dot));
    package = dot == std::string_view::npos ? std::string_view() : package.substr(dot + 1);
  }
  return out;
}

}  // namespace msgkit::plugin
