/*
 * Checks Pkcs12Archive::open against archives made by TestIdentity: which label it reports, that
 * both certificate and private key come out, and which status each kind of bad input gets.
 */
#include <gtest/gtest.h>

#include "platform/keychain/Pkcs12Archive.h"
#include "platform/keychain/testing/TestIdentity.h"

namespace platform::keychain {
namespace {

using testing::TestIdentity;

// The third case shows that a UTF-8 common name with non-ASCII letters comes back byte for byte as
// the label.
TEST(Pkcs12ArchiveTest, LabelIsTheFriendlyNameElseTheCommonName) {
  const struct {
    const char* commonName;
    const char* friendlyName;
    const char* label;
  } cases[] = {
      {"vpn-client.example", "vpn-name-1", "vpn-name-1"},
      {"vpn-client.example", "", "vpn-client.example"},
      {"Zürich Ω", "", "Zürich Ω"},
  };
  for (const auto& c : cases) {
    Pkcs12Archive contents;
    ASSERT_EQ(Pkcs12Archive::open(TestIdentity::pkcs12(c.commonName, c.friendlyName, "pass"),
                                  "pass", contents),
              status::kSuccess)
        << c.label;
    EXPECT_EQ(contents.label(), c.label);
    EXPECT_FALSE(contents.certificate().empty());
    EXPECT_FALSE(contents.privateKey().empty());
  }
}

// An empty passphrase counts as wrong for an archive made with "right"; truncated, empty or
// unrelated bytes get kDecode even with the right passphrase.
TEST(Pkcs12ArchiveTest, WrongPassphraseAndDamagedBytesFailWithTheirOwnStatus) {
  const std::string archive = TestIdentity::pkcs12("cn", "name", "right");
  // Half the bytes of a good archive, used as damaged input.
  const std::string truncated = archive.substr(0, archive.size() / 2);
  const struct {
    std::string bytes;
    const char* passphrase;
    Status status;
  } cases[] = {
      {archive, "wrong", status::kPkcs12VerifyFailure},
      {archive, "", status::kPkcs12VerifyFailure},
      {truncated, "right", status::kDecode},
      {"", "right", status::kDecode},
      {"not an archive", "right", status::kDecode},
  };
  for (const auto& c : cases) {
    Pkcs12Archive contents;
    EXPECT_EQ(Pkcs12Archive::open(c.bytes, c.passphrase, contents), c.status) << c.passphrase;
  }
}

}  // namespace
}  // namespace platform::keychain
