#pragma once

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>

#include <string>
#include <vector>

namespace msgkit::plugin {

// protoc plugin code generator: adds the family's interface to the classes that protoc's
// C++ generator makes, through its insertion points, in the same protoc run. Every
// message gains its operations (class name, writing, sizing, description, hash, `==`,
// the parse entry points, builder factories, the JSON dictionary form for schemas with
// `msgkit.json_form`), accessors under the schema's own field names, and a nested
// `Builder`; every schema gains its root type. The behaviour behind them lives in the
// msgkit library; the generated code only names it.
class BuilderGenerator final : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context,
                std::string* error) const override;

 private:
  // Refuses schema features the family does not carry; the reason goes to `error`.
  static bool check(const google::protobuf::FileDescriptor& file, std::string* error);
  static bool checkMessage(const google::protobuf::Descriptor& message, std::string* error);

  static std::vector<const google::protobuf::Descriptor*> allMessages(
      const google::protobuf::FileDescriptor& file);
  static std::vector<const google::protobuf::EnumDescriptor*> allEnums(
      const google::protobuf::FileDescriptor& file);
  static bool hasJsonForm(const google::protobuf::FileDescriptor& file);
  static bool hasDictionaryNames(const google::protobuf::FileDescriptor& file);

  static void generateHeaderIncludes(const google::protobuf::FileDescriptor& file,
                                     google::protobuf::compiler::GeneratorContext& context,
                                     const std::string& header);
  static void generateClassScope(const google::protobuf::Descriptor& message, bool json,
                                 google::protobuf::compiler::GeneratorContext& context,
                                 const std::string& header);
  static void generateBuilderClass(const google::protobuf::Descriptor& message, bool dictionary,
                                   google::protobuf::io::Printer& printer);
  // `encode`, `decode` and `parseJSON` for schemas with `msgkit.dictionary_names`.
  static void generateDictionaryNames(const google::protobuf::Descriptor& message,
                                      google::protobuf::compiler::GeneratorContext& context,
                                      const std::string& header);
  static void generateDictionaryDefinitions(const google::protobuf::Descriptor& message,
                                            google::protobuf::io::Printer& printer);
  static void generateRootDeclaration(const google::protobuf::FileDescriptor& file,
                                      google::protobuf::io::Printer& printer);
  static void generateSourceIncludes(const google::protobuf::FileDescriptor& file,
                                     google::protobuf::compiler::GeneratorContext& context,
                                     const std::string& source);
  static void generateMessageDefinitions(const google::protobuf::Descriptor& message,
                                         const std::string& rootName, bool json,
                                         google::protobuf::io::Printer& printer);
  static void generateRootDefinition(const google::protobuf::FileDescriptor& file,
                                     google::protobuf::io::Printer& printer);
};

}  // namespace msgkit::plugin
