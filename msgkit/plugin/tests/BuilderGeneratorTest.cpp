/*
 * Checks that the builder generator refuses schemas using features the family does not carry. Each
 * case builds a one-message proto2 file from text through SchemaFiles. It runs Generate with a
 * context that fails the test if any output is opened, then expects false and an error containing
 * the case's reason fragment.
 */
#include <gtest/gtest.h>

#include "msgkit/plugin/BuilderGenerator.h"
#include "msgkit/plugin/tests/SchemaFiles.h"

namespace msgkit::plugin {
namespace {

// A context for schemas that are refused before anything is written.
class NoOutput final : public google::protobuf::compiler::GeneratorContext {
 public:
  // ADD_FAILURE is non-fatal, so one stray Open marks the case failed without ending the loop over
  // the remaining cases.
  google::protobuf::io::ZeroCopyOutputStream* Open(const std::string& /*filename*/) override {
    ADD_FAILURE() << "a refused schema opened an output";
    return nullptr;
  }
};

TEST(BuilderGeneratorTest, RefusesWhatTheFamilyDoesNotCarry) {
  struct Case {
    const char* name;
    const char* messages;
    const char* reason;
  };
  // The has-flag and className cases show that generated accessor names can collide: a field named
  // hasPassword clashes with password's has<Field> accessor, and className clashes with a family
  // operation.
  const Case cases[] = {
      {"group",
       R"(message_type { name: "M" nested_type { name: "G" }
            field { name: "g" number: 1 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".p.M.G" } })",
       "groups are not supported"},
      {"packed list",
       R"(message_type { name: "M" field { name: "n" number: 1 label: LABEL_REPEATED type: TYPE_INT32
            options { packed: true } } })",
       "lists travel unpacked"},
      {"secret message",
       R"(message_type { name: "M" field { name: "m" number: 1 label: LABEL_OPTIONAL
            type: TYPE_MESSAGE type_name: ".p.M" options { [msgkit.secret]: true } } })",
       "only scalar fields can be secret"},
      {"accessor taken by another field's has-flag",
       R"(message_type { name: "M"
            field { name: "password" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
            field { name: "hasPassword" number: 2 label: LABEL_OPTIONAL type: TYPE_BOOL } })",
       "hasPassword is taken"},
      {"accessor taken by a family operation",
       R"(message_type { name: "M"
            field { name: "className" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING } })",
       "className is taken"},
      {"dictionary names without the JSON form",
       R"(options { [msgkit.dictionary_names]: true } message_type { name: "M" })",
       "dictionary_names needs json_form"},
      {"accessor taken by a dictionary name",
       R"(options { [msgkit.json_form]: true [msgkit.dictionary_names]: true }
          message_type { name: "M"
            field { name: "decode" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING } })",
       "decode is taken"},
      {"extension",
       R"(message_type { name: "M" extension_range { start: 10 end: 20 } }
          extension { name: "e" number: 10 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".p.M" })",
       "declare no extensions"},
  };
  for (const Case& c : cases) {
    testing::SchemaFiles files;
    // Every fragment uses package p, so type_name references such as .p.M resolve; a null file
    // means the text itself failed to parse or build.
    const auto* file = files.build(std::string(R"(name: "p.proto" package: "p" )") + c.messages);
    ASSERT_NE(file, nullptr) << c.name;
    NoOutput context;
    std::string error;
    EXPECT_FALSE(BuilderGenerator().Generate(file, "", &context, &error)) << c.name;
    // Only a substring of error is matched, so the wording around the reason may change without
    // breaking the test.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace msgkit::plugin
