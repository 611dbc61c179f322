/*
 * Tests how IdentityProviderDefaults picks the installation identifier. A UUID read from
 * config/guid under the given support path takes precedence. Otherwise it uses a UUID string
 * stored under installationIdentifier in the defaults suite, and failing that it makes a fresh
 * identifier, which it logs and saves to the suite. Each test works in its own temporary folder
 * holding both the guid file and the suite file, and a recording logger shows which path was
 * taken. The provider object is also checked for its hardware identifier and for ending the
 * process when the host gives no usable one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/runtime/Directories.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/sysinfo/FakeHostFacts.h"
#include "quillet/core/IdentityProviderDefaults.h"

namespace {

using quillet::IdentityProviderDefaults;

constexpr const char* kFileUuid = "0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9";
constexpr const char* kSuiteUuid = "11111111-2222-4333-8444-555555555555";

class IdentityProviderDefaultsTest : public ::testing::Test {
 protected:
  void writeGuidFile(const std::string& text) {
    // createDirectories reports success with a falsy value, and it is called again on each loop
    // pass, so an already existing folder must not count as a failure.
    ASSERT_FALSE(platform::createDirectories(folder_ / "config", 0755));
    std::ofstream(folder_ / "config/guid") << text;
  }
  std::shared_ptr<platform::UserDefaults> openSuite() const {
    return platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  }
  // Goes through the fixture's own suite and logger, so every call in a test shares the same
  // stored state and the same log.
  platform::Uuid installationUuid(const std::optional<std::string>& appSupportPath) {
    return IdentityProviderDefaults::getInstallationUUID(appSupportPath, *defaults_, logger_);
  }

  platform::testing::TemporaryDirectory folder_;
  // Declared after folder_, so the temporary folder already exists when the suite path is built
  // from it.
  std::shared_ptr<platform::UserDefaults> defaults_ = openSuite();
  platform::RecordingLogger logger_;
};

TEST_F(IdentityProviderDefaultsTest, GuidFileWinsInEitherCaseAndLeavesTheSuiteAlone) {
  defaults_->setObject(platform::PropertyValue(kSuiteUuid), "installationIdentifier");
  // An uppercase line ending in a newline and a lowercase line wrapped in spaces, a tab and CRLF
  // must both parse to the same uppercase string.
  for (const std::string& text : {std::string(kFileUuid) + "\n",
                                  std::string(" \t0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9\r\n")}) {
    writeGuidFile(text);
    EXPECT_EQ(installationUuid(folder_.path()).uuidString(), kFileUuid) << text;
  }
  // The file's value is returned without being written into the suite, which still holds its own
  // UUID.
  EXPECT_EQ(defaults_->stringForKey("installationIdentifier"), kSuiteUuid);
  EXPECT_TRUE(logger_.messages().empty());
}

TEST_F(IdentityProviderDefaultsTest, InvalidOrMissingGuidFileFallsBackToTheSuite) {
  defaults_->setObject(platform::PropertyValue(kSuiteUuid), "installationIdentifier");
  // First there is no guid file at all, then an unparsable one, then no support path, so no file
  // is looked for.
  EXPECT_EQ(installationUuid(folder_.path()).uuidString(), kSuiteUuid);
  writeGuidFile("not a uuid\n");
  EXPECT_EQ(installationUuid(folder_.path()).uuidString(), kSuiteUuid);
  EXPECT_EQ(installationUuid(std::nullopt).uuidString(), kSuiteUuid);
  EXPECT_TRUE(logger_.messages().empty());
}

TEST_F(IdentityProviderDefaultsTest, GeneratedIdentifierIsStoredAndKeptAcrossStarts) {
  writeGuidFile("garbage");
  // A number under the key is not taken as a stored identifier, so together with the garbage file
  // both sources fail and a new identifier is generated.
  defaults_->setObject(platform::PropertyValue(std::int64_t{42}), "installationIdentifier");
  const platform::Uuid generated = installationUuid(folder_.path());
  EXPECT_EQ(logger_.messages(), std::vector<std::string>{"Generating installation identifier"});
  EXPECT_EQ(logger_.lines().at(0).level, platform::LogLevel::Warning);
  // The high nibble of byte 6 is the UUID version, and 4 marks a random UUID under RFC 4122.
  EXPECT_EQ(generated.bytes()[6] >> 4, 4);

  // The next start reads the suite file afresh and finds the same identifier.
  auto nextStart = openSuite();
  EXPECT_EQ(nextStart->stringForKey("installationIdentifier"), generated.uuidString());
  EXPECT_EQ(IdentityProviderDefaults::getInstallationUUID(std::nullopt, *nextStart, logger_),
            generated);
  // Still one message, because finding the stored identifier logs nothing.
  EXPECT_EQ(logger_.messages().size(), 1u);
}

TEST_F(IdentityProviderDefaultsTest, ProviderHoldsBothIdentifiers) {
  writeGuidFile(kFileUuid);
  platform::FakeHostFacts host;
  host.setHardwareUuid("00112233-4455-6677-8899-aabbccddeeff");
  const IdentityProviderDefaults provider(folder_.path(), defaults_,
                                          std::make_shared<platform::RecordingLogger>(), host);
  EXPECT_EQ(provider.installationIdentifier().uuidString(), kFileUuid);
  // The host's lowercase hardware UUID comes back in uppercase.
  EXPECT_EQ(provider.hardwareIdentifier().uuidString(), "00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST_F(IdentityProviderDefaultsTest, MissingHardwareIdentifierEndsTheProcess) {
  // Both an empty string and a truncated UUID count as no hardware identifier.
  for (const char* hardware : {"", "00112233-4455-6677-8899"}) {
    platform::FakeHostFacts host;
    host.setHardwareUuid(hardware);
    EXPECT_DEATH(IdentityProviderDefaults(folder_.path(), defaults_,
                                          std::make_shared<platform::RecordingLogger>(), host),
                 "Could not initialize H idenitity")
        << hardware;
  }
}

}  // namespace
