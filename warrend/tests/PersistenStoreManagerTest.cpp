/*
 * Tests adding and removing certificate-authenticated IPSec services in the network preferences
 * store, against a temporary root whose preferences SetUp seeds with one Ethernet service and four
 * sets of differing depth. Each test calls the static PersistenStoreManager methods, then reads
 * the committed result through stored(), which opens a fresh session, and at(), which walks nested
 * dictionaries. The checks cover the exact service dictionary, where each set gets the new link
 * and order entry, and lookup by exact name. They also cover removal of every service of a name
 * with its links and keychain password, and behavior on an unknown name or an unreadable store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/netconfig/Preferences.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/PersistenStoreManager.h"

namespace warrend {
namespace {

using platform::PropertyValue;
using platform::netconfig::Preferences;
using platform::testing::TemporaryRoot;
using Dictionary = PropertyValue::Dictionary;
using Array = PropertyValue::Array;

// Builds a data value from the text's bytes, the form the stored LocalCertificate reference is
// compared against.
PropertyValue bytes(const std::string& text) {
  return PropertyValue::Data(text.begin(), text.end());
}

// The link form a set's Service dictionary uses to point at an entry of NetworkServices, keyed by
// the service identifier.
Dictionary link(const std::string& identifier) {
  return Dictionary{{"__LINK__", "/NetworkServices/" + identifier}};
}

class PersistenStoreManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two sets with every nested level, one whose "Network" lacks "Global", one without
    // "Network", and one service of another kind.
    auto preferences = Preferences::create("setup");
    preferences->setValue("NetworkServices",
                          Dictionary{{"ETH", Dictionary{{"UserDefinedName", "Ethernet"}}}});
    preferences->setValue(
        "Sets",
        Dictionary{
            {"SET-A",
             Dictionary{{"Network",
                         Dictionary{{"Global", Dictionary{{"IPv4", Dictionary{{"ServiceOrder",
                                                                               Array{"ETH"}}}}}},
                                    {"Service", Dictionary{{"ETH", link("ETH")}}}}},
                        {"UserDefinedName", "Automatic"}}},
            {"SET-B",
             Dictionary{{"Network",
                         Dictionary{{"Global",
                                     Dictionary{{"IPv4", Dictionary{{"ServiceOrder", Array{}}}}}},
                                    {"Service", Dictionary{}}}}}},
            {"SET-C", Dictionary{{"Network", Dictionary{{"Service", Dictionary{}}}}}},
            {"SET-D", Dictionary{{"UserDefinedName", "bare"}}},
        });
    // commit() answers an error on failure, so an empty result means the seeded store was written
    // before each test runs.
    ASSERT_FALSE(preferences->commit());
  }

  // Opens its own session so each read sees what was committed; a missing key or a value that is
  // not a dictionary reads as an empty dictionary.
  static Dictionary stored(const char* key) {
    const auto session = Preferences::create("check");
    const PropertyValue* value = session->value(key);
    return value && value->asDictionary() ? *value->asDictionary() : Dictionary{};
  }
  // Follows the keys in order, each looked up in the dictionary the previous key reached, and
  // returns the last value; every key of the path must be present.
  static const PropertyValue& at(const Dictionary& dictionary,
                                 std::initializer_list<const char*> path) {
    const PropertyValue* value = nullptr;
    const Dictionary* level = &dictionary;
    for (const char* key : path) {
      value = &level->at(key);
      level = value->asDictionary();
    }
    return *value;
  }
  // Every add in these tests passes the same certificate reference, server and account name, so
  // only the service name and the password vary between calls.
  static std::optional<std::string> add(const std::string& name,
                                        const std::string& password = "xauth-pw") {
    return PersistenStoreManager::addServiceWithLocalCertificate(
        "persistent-ref", "vpn.example.net", "vpn-name", password, name);
  }

  // Made anew for each test, so each starts from only what SetUp writes.
  TemporaryRoot root_{TemporaryRoot::Options{.withHome = true}};
};

TEST_F(PersistenStoreManagerTest, AddedServiceHoldsExactlyTheIpsecServiceDictionary) {
  // An empty optional means success; on failure add answers an error message.
  ASSERT_EQ(add("Quellmoor"), std::nullopt);
  const auto identifier = PersistenStoreManager::serviceUUIDWithUserDefinedName("Quellmoor");
  ASSERT_TRUE(identifier);
  // The identifier must be an upper-case version-4 UUID: the third group starts with 4 and the
  // fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(
      *identifier,
      std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));

  Dictionary service = *stored("NetworkServices").at(*identifier).asDictionary();
  Dictionary ipsec = *service.at("IPSec").asDictionary();
  // The keychain reference's bytes cannot be known in advance, so it is only checked to be data
  // and then dropped before the exact comparison.
  const PropertyValue passwordReference = ipsec.at("XAuthPassword");
  ASSERT_TRUE(passwordReference.asData());
  ipsec.erase("XAuthPassword");
  EXPECT_EQ(ipsec, (Dictionary{
                       {"AuthenticationMethod", "Certificate"},
                       {"DisconnectOnFastUserSwitch", 0},
                       {"DisconnectOnIdle", 0},
                       {"DisconnectOnIdleTimer", 0},
                       {"DisconnectOnLogout", 0},
                       {"DisconnectOnSleep", 1},
                       {"DisconnectOnWake", 0},
                       {"DisconnectOnWakeTimer", 0},
                       {"LocalCertificate", bytes("persistent-ref")},
                       {"OnDemandEnabled", false},
                       {"RemoteAddress", "vpn.example.net"},
                       {"XAuthEnabled", 1},
                       {"XAuthName", "vpn-name"},
                       {"XAuthPasswordEncryption", "Keychain"},
                   }));
  // With IPSec checked on its own, the rest of the service must match exactly, with DNS inactive
  // and both address families automatic.
  service.erase("IPSec");
  EXPECT_EQ(service, (Dictionary{
                         {"DNS", Dictionary{{"__INACTIVE__", true}}},
                         {"IPv4", Dictionary{{"ConfigMethod", "Automatic"}}},
                         {"IPv6", Dictionary{{"ConfigMethod", "Automatic"}}},
                         {"Interface", Dictionary{{"Type", "IPSec"}}},
                         {"Proxies", Dictionary{{"ExcludeSimpleHostnames", 0},
                                                {"FTPEnable", 0},
                                                {"FTPPassive", 1},
                                                {"GopherEnable", 0},
                                                {"HTTPEnable", 0},
                                                {"HTTPSEnable", 0},
                                                {"ProxyAutoConfigEnable", 0},
                                                {"ProxyAutoDiscoveryEnable", 0},
                                                {"RTSPEnable", 0},
                                                {"SOCKSEnable", 0}}},
                         {"SMB", Dictionary{}},
                         {"UserDefinedName", "Quellmoor"},
                     }));

  // The password lives in the keychain, not in the preferences file.
  const auto section = PersistenStoreManager::ipsecSectionWithUserDefinedName("Quellmoor");
  ASSERT_TRUE(section);
  EXPECT_EQ(PersistenStoreManager::xAuthPasswordOfIpsecSection(*section), "xauth-pw");
  // The raw store file is searched for the password text; npos means it was not written there.
  EXPECT_EQ(platform::readFile(Preferences::storePath()).value_or("").find("xauth-pw"),
            std::string::npos);
  // The in-force copy holding the new identifier shows the commit was also applied.
  EXPECT_TRUE(Preferences::inForce().at("NetworkServices").asDictionary()->contains(*identifier))
      << "applied";
}

// In SET-A the new identifier goes before the existing ETH in ServiceOrder, and SET-B's empty
// order gets it alone. SET-C, whose Network lacks Global, gets only the Service link, and SET-D,
// without Network, is left as it was.
TEST_F(PersistenStoreManagerTest, EverySetReceivesTheServiceWhereItsDictionariesExist) {
  ASSERT_EQ(add("Quellmoor"), std::nullopt);
  const std::string identifier =
      *PersistenStoreManager::serviceUUIDWithUserDefinedName("Quellmoor");
  const Dictionary sets = stored("Sets");
  EXPECT_EQ(at(sets, {"SET-A", "Network", "Global", "IPv4", "ServiceOrder"}),
            PropertyValue(Array{identifier, "ETH"}));
  EXPECT_EQ(at(sets, {"SET-A", "Network", "Service", identifier.c_str()}),
            PropertyValue(link(identifier)));
  EXPECT_EQ(at(sets, {"SET-A", "UserDefinedName"}), PropertyValue("Automatic"));
  EXPECT_EQ(at(sets, {"SET-B", "Network", "Global", "IPv4", "ServiceOrder"}),
            PropertyValue(Array{identifier}));
  EXPECT_EQ(at(sets, {"SET-B", "Network", "Service", identifier.c_str()}),
            PropertyValue(link(identifier)));
  EXPECT_EQ(at(sets, {"SET-C", "Network"}),
            PropertyValue(Dictionary{{"Service", Dictionary{{identifier, link(identifier)}}}}))
      << "linked, and no order made up";
  EXPECT_EQ(at(sets, {"SET-D"}), PropertyValue(Dictionary{{"UserDefinedName", "bare"}}));
}

TEST_F(PersistenStoreManagerTest, ServicesAreFoundByTheirExactName) {
  ASSERT_EQ(add("Quellmoor"), std::nullopt);
  EXPECT_TRUE(PersistenStoreManager::ipsecSectionWithUserDefinedName("Quellmoor"));
  // Matching is on the whole name and is case-sensitive; "Ethernet" names a service with no IPSec
  // section, so the section lookup finds nothing while the identifier lookup finds ETH.
  for (const char* other : {"", "Quell", "Quellmoor 2", "quellmoor", "Ethernet"}) {
    EXPECT_FALSE(PersistenStoreManager::ipsecSectionWithUserDefinedName(other)) << other;
  }
  EXPECT_EQ(PersistenStoreManager::serviceUUIDWithUserDefinedName("Ethernet"), "ETH");
  EXPECT_FALSE(PersistenStoreManager::serviceUUIDWithUserDefinedName(""));
}

TEST_F(PersistenStoreManagerTest, RemovalTakesEveryServiceOfTheNameWithItsLinksAndPassword) {
  ASSERT_EQ(add("Quellmoor", "first"), std::nullopt);
  // Adding a name twice does not replace the first service: the store then holds two services of
  // that name besides ETH.
  ASSERT_EQ(add("Quellmoor", "second"), std::nullopt);
  const Dictionary before = stored("NetworkServices");
  ASSERT_EQ(before.size(), 3u) << "adding twice without removing leaves two";
  std::vector<Dictionary> sections;
  // The IPSec sections are copied before removal so the keychain passwords they refer to can still
  // be looked up after it.
  for (const auto& [identifier, service] : before) {
    if (identifier != "ETH") sections.push_back(*service.find("IPSec")->asDictionary());
  }

  EXPECT_EQ(PersistenStoreManager::removeServiceWithUserDefinedName("Quellmoor"), std::nullopt);
  // Only the seeded service remains, and each set loses the removed identifiers from both Service
  // and ServiceOrder.
  EXPECT_EQ(stored("NetworkServices"),
            (Dictionary{{"ETH", Dictionary{{"UserDefinedName", "Ethernet"}}}}));
  const Dictionary sets = stored("Sets");
  EXPECT_EQ(at(sets, {"SET-A", "Network", "Global", "IPv4", "ServiceOrder"}),
            PropertyValue(Array{"ETH"}));
  EXPECT_EQ(at(sets, {"SET-A", "Network", "Service"}),
            PropertyValue(Dictionary{{"ETH", link("ETH")}}));
  EXPECT_EQ(at(sets, {"SET-C", "Network", "Service"}), PropertyValue(Dictionary{}));
  for (const auto& section : sections) {
    EXPECT_FALSE(PersistenStoreManager::xAuthPasswordOfIpsecSection(section)) << "password gone";
  }
  // The applied copy shows the removal as well.
  EXPECT_EQ(Preferences::inForce().at("NetworkServices").asDictionary()->size(), 1u) << "applied";
}

TEST_F(PersistenStoreManagerTest, RemovingAnUnknownNameWritesNothing) {
  struct stat before {};
  // A rewrite would leave a different file in place, so an unchanged inode shows the store was not
  // written, and a missing in-force file shows nothing was applied. An empty name is refused with
  // a message rather than treated as unknown.
  ASSERT_EQ(::stat(Preferences::storePath().c_str(), &before), 0);
  EXPECT_EQ(PersistenStoreManager::removeServiceWithUserDefinedName("Quellmoor"), std::nullopt);
  struct stat after {};
  ASSERT_EQ(::stat(Preferences::storePath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(std::filesystem::exists(Preferences::inForcePath())) << "nothing applied";
  EXPECT_EQ(PersistenStoreManager::removeServiceWithUserDefinedName(""), "Invalid userDefinedName");
}

TEST_F(PersistenStoreManagerTest, UnreadablePreferencesAreReportedOrFindNothing) {
  // Overwriting the store with text that is not a property list makes every session fail to open.
  std::ofstream(Preferences::storePath()) << "damaged";
  EXPECT_EQ(add("Quellmoor"), "Failed to obtain preferences reference");
  EXPECT_EQ(PersistenStoreManager::removeServiceWithUserDefinedName("Quellmoor"),
            "Failed to obtain preferences reference");
  // The lookups answer nothing rather than an error, even for the Ethernet service SetUp wrote.
  EXPECT_FALSE(PersistenStoreManager::ipsecSectionWithUserDefinedName("Quellmoor"));
  EXPECT_FALSE(PersistenStoreManager::serviceUUIDWithUserDefinedName("Ethernet"));
}

}  // namespace
}  // namespace warrend
