/*
 * Exercises the file-backed manager inside a temporary root that has a home directory. The tests
 * cover its built-in catalogue, a locations file that replaces it, the fallback when that file is
 * unusable, and credentials. The credentials are generated once, written with owner-only
 * permissions and read back by a later client. Helpers turn each asynchronous request into a
 * blocking call through a promise.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "platform/frameworks/HLControllerClient/HLCFileManagerClient.h"
#include "platform/keychain/Pkcs12Archive.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::frameworks::hlc {
namespace {

struct CredentialsResult {
  std::shared_ptr<const HLCCredentials> credentials;
  std::optional<std::string> vpnName;
  OptionalError error;
};

// Blocks until the completion runs; the lambda captures the promise by reference, which holds up
// only because get() waits for it. A completion that never runs hangs the test, and one that runs
// twice throws from set_value.
CredentialsResult askCredentials(HLCFileManagerClient& client, std::int32_t method = 1,
                                 std::int32_t format = 1) {
  std::promise<CredentialsResult> answer;
  client.credentials(method, format, std::nullopt,
                     [&](std::shared_ptr<const HLCCredentials> credentials,
                         const std::optional<std::string>& vpnName, const OptionalError& error) {
                       answer.set_value({std::move(credentials), vpnName, error});
                     });
  return answer.get_future().get();
}

std::shared_ptr<const HLCLocationList> askLocationList(HLCFileManagerClient& client) {
  std::promise<std::shared_ptr<const HLCLocationList>> answer;
  client.locationList("en-US", [&](std::shared_ptr<const HLCLocationList> list,
                                   const OptionalError&) { answer.set_value(std::move(list)); });
  return answer.get_future().get();
}

std::vector<std::string> fqdnsOf(const std::vector<HLCLocationReference>& references) {
  std::vector<std::string> fqdns;
  // An absent fqdn shows as ? so that a mismatch is visible in the failure message.
  for (const auto& reference : references) fqdns.push_back(reference.fqdn.value_or("?"));
  return fqdns;
}

class HLCFileManagerClientTest : public ::testing::Test {
 protected:
  void writeLocationsFile(const std::string& json) const {
    const std::string path = root_.resolve(HLCFileManagerClient::kLocationsPath);
    // An ASSERT inside a void helper returns only from the helper; the calling test goes on.
    ASSERT_FALSE(createParentDirectories(path, 0755));
    ASSERT_FALSE(writeFileAtomically(path, json, 0644));
  }

  testing::TemporaryRoot root_{{.withHome = true}};
};

TEST_F(HLCFileManagerClientTest, BuiltInCatalogueHasLocationsOnDocumentationNames) {
  const auto client = HLCFileManagerClient::create({});
  ASSERT_NE(client, nullptr);
  const auto list = askLocationList(*client);
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->locations().size(), 3u);
  // There must be at least three locations, and every one must be named under example.net or
  // example.org.
  for (const auto& location : list->locations()) {
    EXPECT_TRUE(location->fqdn.ends_with(".example.net") ||
                location->fqdn.ends_with(".example.org"))
        << location->fqdn;
  }

  std::promise<std::vector<std::string>> optimal;
  // Country US with keepCountry set must give exactly one optimal location.
  client->optimalLocations(
      1, true, "US", std::nullopt, std::nullopt,
      [&](std::shared_ptr<const HLCOptimalLocationsList> answer, const OptionalError&) {
        optimal.set_value(fqdnsOf(answer->references));
      });
  EXPECT_EQ(optimal.get_future().get(), std::vector<std::string>{"us-nyc.vpn.example.net"});
}

TEST_F(HLCFileManagerClientTest, LocationFileReplacesTheBuiltInList) {
  writeLocationsFile(R"({"vpnName": "lab", "locations": [
      {"key": "a", "fqdn": "a.example.net", "countryId": "FR"},
      {"key": "b", "fqdn": "b.example.net", "countryName": "Spain"}],
      "recommended": ["b"]})");
  const auto client = HLCFileManagerClient::create({});
  const auto list = askLocationList(*client);
  ASSERT_EQ(list->locations().size(), 2u);
  // The second entry keeps its countryName, so entries are read back in file order.
  EXPECT_EQ(list->locations()[1]->details->countryName, "Spain");

  std::promise<std::vector<std::string>> recommended;
  // Recommended keys are resolved to their locations, so key b comes back as its fqdn.
  client->recommendedLocations(
      [&](std::shared_ptr<const HLCLocationReferenceList> answer, const OptionalError&) {
        recommended.set_value(fqdnsOf(answer->references));
      });
  EXPECT_EQ(recommended.get_future().get(), std::vector<std::string>{"b.example.net"});
  EXPECT_EQ(client->catalogue().vpnName, "lab");
}

TEST_F(HLCFileManagerClientTest, UnusableLocationFileFallsBackToTheBuiltInList) {
  // Each case is a file the parser must reject: not JSON, no locations, a location without an
  // fqdn, an optimal key that names no location, and text with a zero byte or invalid UTF-8.
  for (const std::string json :
       {"not json", R"({"locations": []})", R"({"locations": [{"key": "a"}]})",
        R"({"locations": [{"key": "a", "fqdn": "a.example.net"}], "optimal": ["zz"]})",
        // What no name can hold: a zero byte, or bytes that are not UTF-8.
        R"({"vpnName": "l\u0000ab", "locations": [{"key": "a", "fqdn": "a.example.net"}]})",
        R"({"locations": [{"key": "a", "fqdn": "a.example.net", "cityName": "\u0000"}]})",
        "{\"locations\": [{\"key\": \"a\", \"fqdn\": \"a.example.net\", \"cityName\": "
        "\"Caf\xE9\"}]}"}) {
    EXPECT_FALSE(HLCFileManagerClient::parseCatalogue(json)) << json;
    writeLocationsFile(json);
    // The file is overwritten in each round. A rejected file must leave the built-in list of three
    // or more, whereas any of these files, if accepted, would give fewer.
    EXPECT_GE(askLocationList(*HLCFileManagerClient::create({}))->locations().size(), 3u);
  }
}

TEST_F(HLCFileManagerClientTest, CredentialsAreMadeOnceAndKeptForTheUserAlone) {
  const auto client = HLCFileManagerClient::create({});
  const auto first = askCredentials(*client);
  ASSERT_FALSE(first.error);
  ASSERT_NE(first.credentials, nullptr);
  EXPECT_EQ(first.vpnName, "vyrtulnet-local");
  EXPECT_EQ(first.credentials->authenticationMethod, 1);
  // The expiry must lie past a fixed lower bound.
  EXPECT_GT(first.credentials->credentialsValidUntilTs, 1'700'000'000u);
  ASSERT_TRUE(first.credentials->pkcsKeystore && first.credentials->pkcsPassword &&
              first.credentials->password);

  // The archive opens with its passphrase and names the identity after the VPN.
  keychain::Pkcs12Archive contents;
  const auto& archive = *first.credentials->pkcsKeystore;
  // The keystore bytes are viewed as characters, without a copy, so the PKCS#12 archive can be
  // opened with the returned passphrase.
  ASSERT_EQ(keychain::Pkcs12Archive::open(
                std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()),
                *first.credentials->pkcsPassword, contents),
            keychain::status::kSuccess);
  EXPECT_EQ(contents.label(), "vyrtulnet-local");

  struct stat info {};
  ASSERT_EQ(stat(root_.resolve(HLCFileManagerClient::kCredentialsPath).c_str(), &info), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second client (a later process) hands out the same identity.
  const auto again = askCredentials(*HLCFileManagerClient::create({}));
  // Comparing the optionals compares the keystore bytes, so the later client must read back the
  // stored identity rather than make a new one.
  EXPECT_EQ(again.credentials->pkcsKeystore, first.credentials->pkcsKeystore);
  EXPECT_EQ(again.credentials->password, first.credentials->password);
}

TEST_F(HLCFileManagerClientTest, OtherCredentialKindsAreRefused) {
  const auto client = HLCFileManagerClient::create({});
  // Method 2 with format 1, then method 1 with format 2: changing either one alone is enough to be
  // refused.
  for (const auto& [method, format] : {std::pair{2, 1}, std::pair{1, 2}}) {
    const auto answer = askCredentials(*client, method, format);
    EXPECT_EQ(answer.credentials, nullptr);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain, kErrorDomain);
  }
}

}  // namespace
}  // namespace platform::frameworks::hlc
