/*
 * Checks the identifiers SchemaNames derives from descriptors built from text through SchemaFiles:
 * root names from file stems or the root_name option, accessor and protoc names, keyword escaping,
 * and C++ value types.
 */
#include <gtest/gtest.h>

#include "msgkit/plugin/SchemaNames.h"
#include "msgkit/plugin/tests/SchemaFiles.h"

namespace msgkit::plugin {
namespace {

TEST(SchemaNamesTest, RootNamesComeFromTheFileNameUnlessTheSchemaGivesOne) {
  struct Case {
    const char* file;
    const char* root;
  };
  // The directory part of a file name is dropped and underscores split words, so
  // events/pemmit_halcyra_connections_events.proto yields PemmitHalcyraConnectionsEventsRoot; a
  // given root_name is used as it stands.
  const Case cases[] = {
      {R"(name: "vpnmac.proto")", "VpnmacRoot"},
      {R"(name: "id_korvel_server2.proto")", "IdKorvelServer2Root"},
      {R"(name: "events/pemmit_halcyra_connections_events.proto")",
       "PemmitHalcyraConnectionsEventsRoot"},
      {R"(name: "x.proto" options { [msgkit.root_name]: "GivenRoot" })", "GivenRoot"},
  };
  testing::SchemaFiles files;
  for (const Case& c : cases) {
    const auto* file = files.build(c.file);
    ASSERT_NE(file, nullptr) << c.file;
    EXPECT_EQ(SchemaNames::rootName(*file), c.root);
  }
}

TEST(SchemaNamesTest, FieldNamesKeepTheSchemasSpellingOutsideKeywords) {
  testing::SchemaFiles files;
  const auto* file = files.build(R"(
      name: "f.proto" package: "Com.Korvel.Id.Proto"
      message_type {
        name: "M"
        field { name: "countryIso" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
        field { name: "delete" number: 2 label: LABEL_OPTIONAL type: TYPE_BOOL }
        field { name: "p2PAllowed" number: 3 label: LABEL_OPTIONAL type: TYPE_SINT64 }
        field { name: "sub" number: 4 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".Com.Korvel.Id.Proto.M" }
      })");
  ASSERT_NE(file, nullptr);
  const auto& message = *file->message_type(0);
  EXPECT_EQ(SchemaNames::accessorName(*message.field(0)), "countryIso");
  EXPECT_EQ(SchemaNames::protocName(*message.field(0)), "countryiso");
  // delete is a C++ keyword, so its accessor gains a trailing underscore, while countryIso keeps
  // its camel case and only its protoc stem is lower-cased.
  EXPECT_EQ(SchemaNames::accessorName(*message.field(1)), "delete_");
  EXPECT_EQ(SchemaNames::upperFirst(message.field(2)->name()), "P2PAllowed");
  EXPECT_EQ(SchemaNames::valueType(*message.field(2)), "std::int64_t");
  // Message fields take the fully qualified type, with the dotted package turned into a namespace
  // path that starts with ::, and the root name for f.proto is FRoot.
  EXPECT_EQ(SchemaNames::valueType(*message.field(3)), "::Com::Korvel::Id::Proto::M");
  EXPECT_EQ(SchemaNames::qualifiedRootName(*file), "::Com::Korvel::Id::Proto::FRoot");
}

}  // namespace
}  // namespace msgkit::plugin
