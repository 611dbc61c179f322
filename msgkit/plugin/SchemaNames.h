#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <string_view>

namespace msgkit::plugin {

// How the family names the code it generates for a schema.
class SchemaNames {
 public:
  // "countryIso" gives "CountryIso": the per-field operations are has<Field>,
  // set<Field>, clear<Field>, merge<Field> and get<Field>Builder.
  static std::string upperFirst(std::string_view name);

  // The root type: the file's `msgkit.root_name`, else its stem in upper camel case
  // followed by "Root" ("id_korvel_server2.proto" gives "IdKorvelServer2Root").
  static std::string rootName(const google::protobuf::FileDescriptor& file);
  // The root's name qualified with its schema's C++ namespace.
  static std::string qualifiedRootName(const google::protobuf::FileDescriptor& file);

  // The field's read accessor in the family: its schema name, with an underscore
  // appended where that name is a C++ keyword (as protoc does).
  static std::string accessorName(const google::protobuf::FieldDescriptor& field);
  // protoc's own accessor stem for the field (lower-cased): `set_<stem>`, `has_<stem>`.
  static std::string protocName(const google::protobuf::FieldDescriptor& field);

  // The C++ type of one value of the field as a builder's setter takes it.
  static std::string valueType(const google::protobuf::FieldDescriptor& field);
  // The C++ namespace of a schema ("::Com::Korvel::Vpn::Mac::Proto").
  static std::string cppNamespace(const google::protobuf::FileDescriptor& file);
};

}  // namespace msgkit::plugin
