/*
 * Extends the C++ classes that protoc's own C++ generator writes in the same run, by printing text
 * into named insertion points of the generated .pb.h and .pb.cc. Generate first runs check and
 * checkMessage, which refuse unsupported schema features and any field whose generated member
 * names would clash; only after that does it open insertions. It reads the json and dictionary
 * flags once from the file options and walks messages in the parent-before-nested order of
 * allMessages. Header text goes to the includes, per-message class_scope, namespace_scope and
 * global_scope points, and source text goes to includes and namespace_scope. Each Insertion owns
 * one open stream and its printer for the length of a scope.
 */
#include "msgkit/plugin/BuilderGenerator.h"

#include <google/protobuf/compiler/cpp/names.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <map>
#include <memory>
#include <set>

#include "msgkit/plugin/SchemaNames.h"
#include "msgkit_options.pb.h"

namespace msgkit::plugin {

namespace {

namespace cpp = google::protobuf::compiler::cpp;
using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::compiler::GeneratorContext;
using google::protobuf::io::Printer;
using Vars = std::map<std::string, std::string>;

// File name of the option schema. generateRootDefinition calls no root for an import with this
// name, just as it skips imports under google/protobuf/.
constexpr char kOptionsFile[] = "msgkit_options.proto";

// Names of the family's own operations, which no field accessor may take.
const std::set<std::string>& familyOperations() {
  // Seed of the name set that checkMessage fills for each message. A field such as build or clear,
  // whose accessor would share a name with one of these, is refused. The function-local static is
  // built once, on first call.
  static const std::set<std::string> names = {"className",
                                              "isInitialized",
                                              "serializedSize",
                                              "writeTo",
                                              "writeDelimitedTo",
                                              "getDescription",
                                              "hashValue",
                                              "getBuilder",
                                              "classBuilder",
                                              "toBuilder",
                                              "builderWithPrototype",
                                              "parseFrom",
                                              "parseDelimitedFrom",
                                              "parseArrayDelimitedFrom",
                                              "toJsonDictionary",
                                              "builderFromJsonDictionary",
                                              "fromJsonDictionary",
                                              "builderFromJsonData",
                                              "fromJsonData",
                                              "getMessage",
                                              "internalGetResult",
                                              "build",
                                              "buildPartial",
                                              "clear",
                                              "clone",
                                              "mergeFrom",
                                              "unknownFields",
                                              "setUnknownFields",
                                              "mergeUnknownFields"};
  return names;
}

// Operations that schemas with `msgkit.dictionary_names` add.
const std::set<std::string>& dictionaryOperations() {
  // Merged into checkMessage's names only when the file sets dictionary_names, because only then
  // are encode, decode and parseJSON generated.
  static const std::set<std::string> names = {"encode", "decode", "parseJSON"};
  return names;
}

// Group fields have this C++ type as well, but checkMessage refuses groups before asking. So past
// the check, this means a singular or repeated submessage field.
bool isMessageField(const FieldDescriptor& field) {
  return field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
}

// Substitutions for the Printer templates. For a field Name numbered 4, $Upper$ is "Name" and
// $number$ is "4". $protoc$ is protoc's own accessor name and $accessor$ the name the family
// exposes. $type$ is the per-element C++ type, which is why repeated fields place it inside
// std::vector.
Vars fieldVars(const FieldDescriptor& field) {
  const std::string upper = SchemaNames::upperFirst(field.name());
  return {{"accessor", SchemaNames::accessorName(field)},
          {"protoc", SchemaNames::protocName(field)},
          {"Upper", upper},
          {"type", SchemaNames::valueType(field)},
          {"number", std::to_string(field.number())}};
}

// The generated-header and generated-source names protoc's C++ generator uses.
std::string stem(const FileDescriptor& file) { return cpp::StripProto(file.name()); }

// Text inserted at one insertion point of a file that protoc's C++ generator wrote in
// the same run.
class Insertion {
 public:
  // stream_ is declared before printer_, so it is already set when printer_ receives its raw
  // pointer. The printer uses '$' to delimit variables, as in $M$ in the templates.
  Insertion(GeneratorContext& context, const std::string& file, const std::string& point)
      : stream_(context.OpenForInsert(file, point)), printer_(stream_.get(), '$') {}

  // The reference is valid only while this Insertion lives. Generate's braces close each scope to
  // end it, and that is when its text is flushed.
  Printer& printer() { return printer_; }

 private:
  // Holds the stream that OpenForInsert returns for this file and point; it outlives the printer
  // writing into it.
  std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> stream_;
  Printer printer_;  // flushes into `stream_` when destroyed, so it is declared after it
};

}  // namespace

// The plugin parameter is ignored. The order is: header includes, each message's class scope, then
// builders and root at namespace scope, enum traits at global scope, and finally the source
// includes and definitions.
bool BuilderGenerator::Generate(const FileDescriptor* file, const std::string& /*parameter*/,
                                GeneratorContext* context, std::string* error) const {
  // Runs first, so nothing is inserted into the generated files for a schema that is refused;
  // protoc gets false with the reason in error.
  if (!check(*file, error)) return false;
  const std::string header = stem(*file) + ".pb.h";
  const std::string source = stem(*file) + ".pb.cc";
  const bool json = hasJsonForm(*file);
  const bool dictionary = hasDictionaryNames(*file);
  // Parents precede their nested messages. Every later loop reuses this one list, so builders,
  // declarations and definitions come out in the same order.
  const auto messages = allMessages(*file);

  generateHeaderIncludes(*file, *context, header);
  for (const Descriptor* message : messages) {
    // class_scope points are keyed by the message's full name, so each message opens its own
    // insertion here.
    generateClassScope(*message, json, *context, header);
    // Opens a second insertion at the same class_scope point, for encode, decode and parseJSON.
    if (dictionary) generateDictionaryNames(*message, *context, header);
  }
  {
    // One insertion holds every Builder class, written out of class as class M::Builder, followed
    // by the root struct. The brace below closes it before the global_scope insertion is opened.
    Insertion insertion(*context, header, "namespace_scope");
    Printer& printer = insertion.printer();
    for (const Descriptor* message : messages) generateBuilderClass(*message, dictionary, printer);
    generateRootDeclaration(*file, printer);
  }
  // Enum traits are written only when the schema has the JSON form and at least one enum, so no
  // empty block or stray comment is printed otherwise.
  if (json && !allEnums(*file).empty()) {
    Insertion insertion(*context, header, "global_scope");
    Printer& printer = insertion.printer();
    printer.Print("// These enumerations offer the schema-name text form.\n");
    for (const EnumDescriptor* type : allEnums(*file)) {
      // A specialization of msgkit::HasSchemaNames must be declared in a namespace enclosing
      // msgkit. That is why it goes to global_scope rather than inside the package's namespace,
      // with the enum named fully qualified.
      printer.Print("template <>\nstruct msgkit::HasSchemaNames<$type$> : std::true_type {};\n",
                    "type", cpp::QualifiedClassName(type));
    }
  }
  generateSourceIncludes(*file, *context, source);
  {
    Insertion insertion(*context, source, "namespace_scope");
    Printer& printer = insertion.printer();
    // Computed once; each message's byte-buffer parseFrom definition names this root to reach the
    // shared extension registry.
    const std::string rootName = SchemaNames::rootName(*file);
    for (const Descriptor* message : messages) {
      generateMessageDefinitions(*message, rootName, json, printer);
      if (dictionary) generateDictionaryDefinitions(*message, printer);
    }
    // Written after every message, at the end of the source's namespace_scope insertion.
    generateRootDefinition(*file, printer);
  }
  return true;
}

// Stops at the first problem, leaving exactly one reason in error. dictionary_names without
// json_form is refused because the dictionary operations are generated as forwards to
// toJsonDictionary, fromJsonDictionary and fromJsonData, which exist only with json_form.
bool BuilderGenerator::check(const FileDescriptor& file, std::string* error) {
  if (file.extension_count() > 0) {
    *error = "msgkit: schemas of the family declare no extensions";
    return false;
  }
  if (hasDictionaryNames(file) && !hasJsonForm(file)) {
    *error = "msgkit: dictionary_names needs json_form";
    return false;
  }
  // Covers nested messages too, since allMessages includes them; the first failing message ends
  // the check.
  for (const Descriptor* message : allMessages(file)) {
    if (!checkMessage(*message, error)) return false;
  }
  return true;
}

// Builds the set of member names one message would have: the family operations, the dictionary
// ones when enabled, then each field's generated names in field order. A repeated name is a clash,
// whether with an operation or with an earlier field. For example, fields x and X both yield setX,
// so the second is refused.
bool BuilderGenerator::checkMessage(const Descriptor& message, std::string* error) {
  // Names the field when one is given, otherwise the message, so the error points at the
  // declaration to change. It returns false so each test can return fail(...) directly.
  const auto fail = [&](const FieldDescriptor* field, const std::string& why) {
    *error =
        "msgkit: " + (field != nullptr ? field->full_name() : message.full_name()) + ": " + why;
    return false;
  };
  if (message.extension_count() > 0) return fail(nullptr, "declares extensions");
  // A copy, so inserting field names leaves the shared static set untouched for the next message.
  std::set<std::string> members = familyOperations();
  if (hasDictionaryNames(*message.file())) {
    members.insert(dictionaryOperations().begin(), dictionaryOperations().end());
  }
  for (int i = 0; i < message.field_count(); ++i) {
    const FieldDescriptor* field = message.field(i);
    if (field->type() == FieldDescriptor::TYPE_GROUP)
      return fail(field, "groups are not supported");
    if (field->is_map()) return fail(field, "maps are not supported");
    // In proto3 schemas, repeated numeric fields are packed unless declared packed = false, so
    // they are refused here too.
    if (field->is_packed()) return fail(field, "lists travel unpacked in this family");
    // A message field marked msgkit.secret is refused; scalar fields may carry the option.
    if (field->options().GetExtension(msgkit::secret) && isMessageField(*field)) {
      return fail(field, "only scalar fields can be secret");
    }
    const std::string upper = SchemaNames::upperFirst(field->name());
    // Must match what generateClassScope and generateBuilderClass emit. Every field gets its
    // accessor, setX and clearX; singular fields add hasX; singular message fields add mergeX and
    // getXBuilder.
    std::vector<std::string> names = {SchemaNames::accessorName(*field), "set" + upper,
                                      "clear" + upper};
    if (!field->is_repeated()) names.push_back("has" + upper);
    if (isMessageField(*field) && !field->is_repeated()) {
      names.push_back("merge" + upper);
      names.push_back("get" + upper + "Builder");
    }
    for (const std::string& name : names) {
      // insert reports false in .second when the name was already present.
      if (!members.insert(name).second) return fail(field, "its accessor " + name + " is taken");
    }
  }
  return true;
}

// Depth-first preorder with an explicit stack. Children are pushed in reverse so they pop in
// declaration order. For top-level A (nested A1, A2) and B, the stack starts as [B, A] and the
// output is A, A1, A2, B. Each message thus appears after its parent.
std::vector<const Descriptor*> BuilderGenerator::allMessages(const FileDescriptor& file) {
  std::vector<const Descriptor*> out;
  std::vector<const Descriptor*> pending;
  for (int i = file.message_type_count() - 1; i >= 0; --i) pending.push_back(file.message_type(i));
  while (!pending.empty()) {
    const Descriptor* message = pending.back();
    pending.pop_back();
    out.push_back(message);
    for (int i = message->nested_type_count() - 1; i >= 0; --i) {
      pending.push_back(message->nested_type(i));
    }
  }
  return out;
}

// File-level enums come first, then each message's own enums in allMessages order. An empty result
// means the schema declares none.
std::vector<const EnumDescriptor*> BuilderGenerator::allEnums(const FileDescriptor& file) {
  std::vector<const EnumDescriptor*> out;
  for (int i = 0; i < file.enum_type_count(); ++i) out.push_back(file.enum_type(i));
  for (const Descriptor* message : allMessages(file)) {
    for (int i = 0; i < message->enum_type_count(); ++i) out.push_back(message->enum_type(i));
  }
  return out;
}

// Decides whether the JSON operations, the json_fwd include, the JsonDictionary include and the
// enum traits are generated.
bool BuilderGenerator::hasJsonForm(const FileDescriptor& file) {
  return file.options().GetExtension(msgkit::json_form);
}

// check refuses this option when json_form is not also set.
bool BuilderGenerator::hasDictionaryNames(const FileDescriptor& file) {
  return file.options().GetExtension(msgkit::dictionary_names);
}

// Only the forward-declaring JSON header is added, since the generated header merely declares
// functions taking or returning ::nlohmann::json. Callers that use them include the full header,
// as the generated comment tells them.
void BuilderGenerator::generateHeaderIncludes(const FileDescriptor& file, GeneratorContext& context,
                                              const std::string& header) {
  Insertion insertion(context, header, "includes");
  Printer& printer = insertion.printer();
  printer.Print(
      "#include <cstdint>\n"
      "#include <istream>\n"
      "#include <memory>\n"
      "#include <optional>\n"
      "#include <ostream>\n"
      "#include <string>\n"
      "#include <string_view>\n"
      "#include <type_traits>\n"
      "#include <vector>\n"
      "#include \"msgkit/EnumText.h\"\n"
      "#include \"msgkit/ExtensionRegistry.h\"\n"
      "#include \"msgkit/GeneratedBuilder.h\"\n"
      "#include \"msgkit/MessageBuilder.h\"\n");
  if (hasJsonForm(file)) printer.Print("#include <nlohmann/json_fwd.hpp>\n");
}

// The text starts with public: because it lands inside protoc's class at a point whose access
// level is not chosen here. $M$ is the message's unqualified C++ class name. Only declarations are
// written here; generateMessageDefinitions supplies the bodies in the source.
void BuilderGenerator::generateClassScope(const Descriptor& message, bool json,
                                          GeneratorContext& context, const std::string& header) {
  Insertion insertion(context, header, "class_scope:" + message.full_name());
  Printer& p = insertion.printer();
  p.Print(
      " public:\n"
      "  class Builder;\n"
      "\n"
      "  // The message family's operations; see msgkit/.\n"
      "  static std::string className();\n"
      "  bool isInitialized() const;\n"
      "  std::int32_t serializedSize() const;\n"
      "  void writeTo(::google::protobuf::io::CodedOutputStream& output) const;\n"
      "  void writeDelimitedTo(std::ostream& output) const;\n"
      "  std::string getDescription(std::string_view indent) const;\n"
      "  std::int64_t hashValue() const;\n"
      "  friend bool operator==(const $M$& lhs, const $M$& rhs);\n"
      "\n"
      "  static Builder getBuilder();\n"
      "  // A new builder, as getBuilder makes, typed as the generic message builder.\n"
      "  static std::unique_ptr<::msgkit::MessageBuilder> classBuilder();\n"
      "  Builder toBuilder() const;\n"
      "  static Builder builderWithPrototype(const $M$& prototype);\n"
      "\n"
      "  static $M$ parseFrom(std::string_view data);\n"
      "  static $M$ parseFrom(std::string_view data,\n"
      "                       const ::msgkit::ExtensionRegistry& extensionRegistry);\n"
      "  static $M$ parseFrom(std::istream& input);\n"
      "  static $M$ parseFrom(std::istream& input,\n"
      "                       const ::msgkit::ExtensionRegistry& extensionRegistry);\n"
      "  static $M$ parseFrom(::google::protobuf::io::CodedInputStream& input);\n"
      "  static $M$ parseFrom(::google::protobuf::io::CodedInputStream& input,\n"
      "                       const ::msgkit::ExtensionRegistry& extensionRegistry);\n"
      "  static std::optional<$M$> parseDelimitedFrom(std::istream& input);\n"
      "  static std::vector<$M$> parseArrayDelimitedFrom(std::istream& input);\n",
      "M", cpp::ClassName(&message));
  if (json) {
    p.Print(
        "\n"
        "  // The JSON dictionary form; callers include <nlohmann/json.hpp>.\n"
        "  ::nlohmann::json toJsonDictionary() const;\n"
        "  static Builder builderFromJsonDictionary(const ::nlohmann::json& dictionary);\n"
        "  static $M$ fromJsonDictionary(const ::nlohmann::json& dictionary);\n"
        "  static Builder builderFromJsonData(std::string_view data);\n"
        "  static $M$ fromJsonData(std::string_view data);\n",
        "M", cpp::ClassName(&message));
  }
  p.Print("\n  // Fields under the schema's own names.\n");
  for (int i = 0; i < message.field_count(); ++i) {
    const FieldDescriptor& field = *message.field(i);
    const Vars vars = fieldVars(field);
    // Repeated fields get no hasX, matching the names checkMessage reserves.
    if (!field.is_repeated())
      p.Print(vars, "  bool has$Upper$() const { return has_$protoc$(); }\n");
    // An alias is printed only when the schema's name differs from protoc's. For a field Name,
    // protoc's accessor is name, so Name() forwards to it. For a field value both names are equal,
    // and a second value() would redeclare protoc's own.
    if (vars.at("accessor") != vars.at("protoc")) {
      p.Print(vars, "  decltype(auto) $accessor$() const { return $protoc$(); }\n");
    }
  }
}

// Builder derives from GeneratedBuilder with itself as the second argument and inherits its
// constructors; builderFromJsonDictionary relies on those to wrap a message. Each field takes one
// of three shapes. Repeated fields replace the whole list in setX. Singular message fields declare
// clearX, mergeX and getXBuilder, whose bodies generateMessageDefinitions writes. Other singular
// fields set and clear inline. Every setter returns *this for chaining.
void BuilderGenerator::generateBuilderClass(const Descriptor& message, bool dictionary,
                                            Printer& p) {
  p.Print(
      "\n"
      "class $M$::Builder final : public ::msgkit::GeneratedBuilder<$M$, $M$::Builder> {\n"
      " public:\n"
      "  Builder() = default;\n"
      "  using GeneratedBuilder::GeneratedBuilder;\n",
      "M", cpp::ClassName(&message));
  if (dictionary) {
    p.Print(
        "\n"
        "  // A new builder filled from a dictionary, or from JSON text holding one.\n"
        "  static Builder decode(const ::nlohmann::json& dictionary);\n"
        "  static Builder parseJSON(std::string_view data);\n");
  }
  // Singular message fields, collected so their nested-builder slots can follow all public members
  // under one private label.
  std::vector<const FieldDescriptor*> nestedFields;
  for (int i = 0; i < message.field_count(); ++i) {
    const FieldDescriptor& field = *message.field(i);
    const Vars vars = fieldVars(field);
    p.Print("\n");
    p.Print(vars, "  decltype(auto) $accessor$() const { return getMessage().$protoc$(); }\n");
    if (field.is_repeated()) {
      p.Print(vars,
              "  Builder& set$Upper$(std::vector<$type$> values) {\n"
              "    replaceList(*mutableMessage().mutable_$protoc$(), std::move(values));\n"
              "    return *this;\n"
              "  }\n"
              "  Builder& clear$Upper$() {\n"
              "    mutableMessage().clear_$protoc$();\n"
              "    return *this;\n"
              "  }\n");
      // Each continue keeps the three field shapes exclusive.
      continue;
    }
    p.Print(vars, "  bool has$Upper$() const { return getMessage().has_$protoc$(); }\n");
    if (isMessageField(field)) {
      nestedFields.push_back(&field);
      p.Print(vars,
              "  Builder& set$Upper$($type$ value) {\n"
              "    *mutableMessage().mutable_$protoc$() = std::move(value);\n"
              "    return *this;\n"
              "  }\n"
              "  // Makes the field absent; its nested builder, if any, is detached and keeps\n"
              "  // what the field held, for whoever holds it, while this builder lives.\n"
              "  Builder& clear$Upper$();\n"
              "  // Merges `value` into the held message, or takes it when none is held.\n"
              "  Builder& merge$Upper$(const $type$& value);\n"
              "  // The nested builder of the field, made on first use from what the field\n"
              "  // holds; its changes show in this builder's message at once.\n"
              "  $type$::Builder& get$Upper$Builder();\n");
      continue;
    }
    p.Print(vars,
            "  Builder& set$Upper$($type$ value) {\n"
            "    mutableMessage().set_$protoc$(std::move(value));\n"
            "    return *this;\n"
            "  }\n"
            "  Builder& clear$Upper$() {\n"
            "    mutableMessage().clear_$protoc$();\n"
            "    return *this;\n"
            "  }\n");
  }
  // The private label is printed only when at least one slot follows it.
  if (!nestedFields.empty()) p.Print("\n private:\n");
  for (const FieldDescriptor* field : nestedFields) {
    // The slot is named after the accessor plus Builder_, for example nameBuilder_. The clearX and
    // getXBuilder bodies refer to this same name.
    p.Print(fieldVars(*field),
            "  ::msgkit::NestedBuilderSlot<$type$::Builder> $accessor$Builder_;\n");
  }
  p.Print("};\n");
}

// Declares the dictionary-named aliases on the message. decode and parseJSON here return the
// message, while the Builder's decode and parseJSON, declared by generateBuilderClass, return a
// builder.
void BuilderGenerator::generateDictionaryNames(const Descriptor& message, GeneratorContext& context,
                                               const std::string& header) {
  Insertion insertion(context, header, "class_scope:" + message.full_name());
  insertion.printer().Print(
      "\n"
      "  // The JSON dictionary form under its dictionary names.\n"
      "  ::nlohmann::json encode() const;\n"
      "  static $M$ decode(const ::nlohmann::json& dictionary);\n"
      "  static $M$ parseJSON(std::string_view data);\n",
      "M", cpp::ClassName(&message));
}

// The struct's name comes from SchemaNames::rootName, the same name that the source definitions
// and every message's byte-buffer parseFrom use.
void BuilderGenerator::generateRootDeclaration(const FileDescriptor& file, Printer& p) {
  p.Print(
      "\n"
      "// The schema's root: it holds the extension registry that parsing a byte buffer\n"
      "// without one uses. The schema declares no extension, so the registry stays empty.\n"
      "struct $Root$ {\n"
      "  std::shared_ptr<::msgkit::ExtensionRegistry> extensionRegistry;\n"
      "\n"
      "  // Made on first use, once per process even when threads race for it, and never\n"
      "  // replaced; the value answered is a copy that shares the registry.\n"
      "  static $Root$ sharedInstance();\n"
      "  // Nothing to register: the schema declares no extension.\n"
      "  void registerAllExtensions(::msgkit::ExtensionRegistry& registry) const;\n"
      "};\n",
      "Root", SchemaNames::rootName(file));
}

// Adds the msgkit headers the definitions call into; JsonDictionary is added only with json_form.
void BuilderGenerator::generateSourceIncludes(const FileDescriptor& file, GeneratorContext& context,
                                              const std::string& source) {
  Insertion insertion(context, source, "includes");
  Printer& printer = insertion.printer();
  printer.Print(
      "#include \"msgkit/MessageEquality.h\"\n"
      "#include \"msgkit/MessageHash.h\"\n"
      "#include \"msgkit/MessageInput.h\"\n"
      "#include \"msgkit/MessageMerge.h\"\n"
      "#include \"msgkit/MessageOutput.h\"\n"
      "#include \"msgkit/TextDescription.h\"\n");
  if (hasJsonForm(file)) printer.Print("#include \"msgkit/JsonDictionary.h\"\n");
}

// Every body forwards to a msgkit helper. className answers the full proto name, for example
// "shop.Order.Line". parseFrom on a byte buffer uses the root's shared registry, while the stream
// overloads pass a fresh, empty ExtensionRegistry. toBuilder goes through builderWithPrototype,
// which merges the message into a new builder. parseDelimitedFrom yields nullopt when
// parseDelimited reports false. parseArrayDelimitedFrom collects until that first nullopt, so
// empty input gives an empty vector.
void BuilderGenerator::generateMessageDefinitions(const Descriptor& message,
                                                  const std::string& rootName, bool json,
                                                  Printer& p) {
  // M is the unqualified class name and fullName the dotted proto name. Root names the type whose
  // sharedInstance the byte-buffer parseFrom calls.
  const Vars vars = {
      {"M", cpp::ClassName(&message)}, {"fullName", message.full_name()}, {"Root", rootName}};
  p.Print(
      vars,
      "\n"
      "// $fullName$\n"
      "std::string $M$::className() { return \"$fullName$\"; }\n"
      "bool $M$::isInitialized() const { return IsInitialized(); }\n"
      "std::int32_t $M$::serializedSize() const {\n"
      "  return ::msgkit::MessageOutput::serializedSize(*this);\n"
      "}\n"
      "void $M$::writeTo(::google::protobuf::io::CodedOutputStream& output) const {\n"
      "  ::msgkit::MessageOutput::writeTo(*this, output);\n"
      "}\n"
      "void $M$::writeDelimitedTo(std::ostream& output) const {\n"
      "  ::msgkit::MessageOutput::writeDelimitedTo(*this, output);\n"
      "}\n"
      "std::string $M$::getDescription(std::string_view indent) const {\n"
      "  return ::msgkit::TextDescription::describe(*this, indent);\n"
      "}\n"
      "std::int64_t $M$::hashValue() const { return ::msgkit::MessageHash::hashValue(*this); }\n"
      "bool operator==(const $M$& lhs, const $M$& rhs) {\n"
      "  return ::msgkit::MessageEquality::equals(lhs, rhs);\n"
      "}\n"
      "$M$::Builder $M$::getBuilder() { return Builder(); }\n"
      "std::unique_ptr<::msgkit::MessageBuilder> $M$::classBuilder() {\n"
      "  return std::make_unique<Builder>();\n"
      "}\n"
      "$M$::Builder $M$::toBuilder() const { return builderWithPrototype(*this); }\n"
      "$M$::Builder $M$::builderWithPrototype(const $M$& prototype) {\n"
      "  Builder builder;\n"
      "  builder.mergeFrom(prototype);\n"
      "  return builder;\n"
      "}\n"
      "$M$ $M$::parseFrom(std::string_view data) {\n"
      "  return parseFrom(data, *$Root$::sharedInstance().extensionRegistry);\n"
      "}\n"
      "$M$ $M$::parseFrom(std::string_view data,\n"
      "                   const ::msgkit::ExtensionRegistry& extensionRegistry) {\n"
      "  $M$ message;\n"
      "  ::msgkit::MessageInput::parse(data, extensionRegistry, message);\n"
      "  return message;\n"
      "}\n"
      "$M$ $M$::parseFrom(std::istream& input) {\n"
      "  return parseFrom(input, ::msgkit::ExtensionRegistry());\n"
      "}\n"
      "$M$ $M$::parseFrom(std::istream& input,\n"
      "                   const ::msgkit::ExtensionRegistry& extensionRegistry) {\n"
      "  $M$ message;\n"
      "  ::msgkit::MessageInput::parse(input, extensionRegistry, message);\n"
      "  return message;\n"
      "}\n"
      "$M$ $M$::parseFrom(::google::protobuf::io::CodedInputStream& input) {\n"
      "  return parseFrom(input, ::msgkit::ExtensionRegistry());\n"
      "}\n"
      "$M$ $M$::parseFrom(::google::protobuf::io::CodedInputStream& input,\n"
      "                   const ::msgkit::ExtensionRegistry& extensionRegistry) {\n"
      "  $M$ message;\n"
      "  ::msgkit::MessageInput::parse(input, extensionRegistry, message);\n"
      "  return message;\n"
      "}\n"
      "std::optional<$M$> $M$::parseDelimitedFrom(std::istream& input) {\n"
      "  $M$ message;\n"
      "  if (!::msgkit::MessageInput::parseDelimited(input, ::msgkit::ExtensionRegistry(),\n"
      "                                              message)) {\n"
      "    return std::nullopt;\n"
      "  }\n"
      "  return message;\n"
      "}\n"
      "std::vector<$M$> $M$::parseArrayDelimitedFrom(std::istream& input) {\n"
      "  std::vector<$M$> messages;\n"
      "  while (auto message = parseDelimitedFrom(input)) "
      "messages.push_back(std::move(*message));\n"
      "  return messages;\n"
      "}\n");
  // builderFromJsonDictionary decodes into a fresh message and wraps it in a Builder. The two
  // from* forms finish with build(), and builderFromJsonData first reads the text into a JSON
  // object.
  if (json) {
    p.Print(vars,
            "::nlohmann::json $M$::toJsonDictionary() const {\n"
            "  return ::msgkit::JsonDictionary::encode(*this);\n"
            "}\n"
            "$M$::Builder $M$::builderFromJsonDictionary(const ::nlohmann::json& dictionary) {\n"
            "  $M$ message;\n"
            "  ::msgkit::JsonDictionary::decode(dictionary, message);\n"
            "  return Builder(std::move(message));\n"
            "}\n"
            "$M$ $M$::fromJsonDictionary(const ::nlohmann::json& dictionary) {\n"
            "  return builderFromJsonDictionary(dictionary).build();\n"
            "}\n"
            "$M$::Builder $M$::builderFromJsonData(std::string_view data) {\n"
            "  return builderFromJsonDictionary(::msgkit::JsonDictionary::readObject(data));\n"
            "}\n"
            "$M$ $M$::fromJsonData(std::string_view data) {\n"
            "  return builderFromJsonData(data).build();\n"
            "}\n");
  }
  // Uses the same condition as generateBuilderClass's message branch, so exactly the declared
  // clearX, mergeX and getXBuilder receive bodies.
  for (int i = 0; i < message.field_count(); ++i) {
    const FieldDescriptor& field = *message.field(i);
    if (!isMessageField(field) || field.is_repeated()) continue;
    Vars nested = fieldVars(field);
    // fieldVars carries no class name, so M is added for the qualified M::Builder:: prefixes.
    nested["M"] = cpp::ClassName(&message);
    // clearX detaches the nested builder before clearing the field, so that builder keeps what the
    // field held. getXBuilder passes the slot together with the field's number.
    p.Print(nested,
            "$M$::Builder& $M$::Builder::clear$Upper$() {\n"
            "  detachNested($accessor$Builder_);\n"
            "  mutableMessage().clear_$protoc$();\n"
            "  return *this;\n"
            "}\n"
            "$M$::Builder& $M$::Builder::merge$Upper$(const $type$& value) {\n"
            "  ::msgkit::MessageMerge::merge(value, *mutableMessage().mutable_$protoc$());\n"
            "  return *this;\n"
            "}\n"
            "$type$::Builder& $M$::Builder::get$Upper$Builder() {\n"
            "  return nestedBuilder($accessor$Builder_, $number$);\n"
            "}\n");
  }
}

// Each body forwards to a JSON-form function of the same message, which is why check demands
// json_form whenever dictionary_names is set.
void BuilderGenerator::generateDictionaryDefinitions(const Descriptor& message, Printer& p) {
  p.Print(
      "::nlohmann::json $M$::encode() const { return toJsonDictionary(); }\n"
      "$M$ $M$::decode(const ::nlohmann::json& dictionary) {\n"
      "  return fromJsonDictionary(dictionary);\n"
      "}\n"
      "$M$ $M$::parseJSON(std::string_view data) { return fromJsonData(data); }\n"
      "$M$::Builder $M$::Builder::decode(const ::nlohmann::json& dictionary) {\n"
      "  return $M$::builderFromJsonDictionary(dictionary);\n"
      "}\n"
      "$M$::Builder $M$::Builder::parseJSON(std::string_view data) {\n"
      "  return $M$::builderFromJsonData(data);\n"
      "}\n",
      "M", cpp::ClassName(&message));
}

// sharedInstance builds its value in a lambda that initializes a function-local static. The build
// therefore runs once even when threads race, and each call returns a copy sharing the one
// registry through the shared_ptr. Inside the lambda, every imported schema's root is made first;
// then this root registers its extensions, whose body is empty.
void BuilderGenerator::generateRootDefinition(const FileDescriptor& file, Printer& p) {
  p.Print(
      "\n"
      "$Root$ $Root$::sharedInstance() {\n"
      "  static const $Root$ instance = [] {\n"
      "    $Root$ root{std::make_shared<::msgkit::ExtensionRegistry>()};\n",
      "Root", SchemaNames::rootName(file));
  // Imports are visited in declaration order. Each sharedInstance call only forces that root to
  // exist, and its result is discarded.
  for (int i = 0; i < file.dependency_count(); ++i) {
    const FileDescriptor& imported = *file.dependency(i);
    // rfind(prefix, 0) == 0 is a prefix test, so for example "google/protobuf/descriptor.proto" is
    // skipped, as is the option schema.
    if (imported.name() == kOptionsFile || imported.name().rfind("google/protobuf/", 0) == 0) {
      continue;
    }
    // For package "shop.v1" and file "shop/order_items.proto", with no root_name option, this
    // prints ::shop::v1::OrderItemsRoot.
    p.Print("    $Imported$::sharedInstance();  // the imported schema's root comes first\n",
            "Imported", SchemaNames::qualifiedRootName(imported));
  }
  p.Print(
      "    root.registerAllExtensions(*root.extensionRegistry);\n"
      "    return root;\n"
      "  }();\n"
      "  return instance;\n"
      "}\n"
      "\n"
      "void $Root$::registerAllExtensions(::msgkit::ExtensionRegistry& /*registry*/) const {}\n",
      "Root", SchemaNames::rootName(file));
}

}  // namespace msgkit::plugin
