/*
 * Checks how Deployment::installed() chooses the collector URL and trust anchors: each case runs
 * under its own TemporaryRoot, writes a property list at kCollectorSettingsPath there or leaves it
 * out, and compares the outcome with the built-in URL. The settings replace the built-in collector
 * only when they give an https URL, and a certificate file counts only alongside such a URL.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pemmit-send/Deployment.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace pemmit {
namespace {

struct SettingsCase {
  const char* name;
  // The settings file's text; nothing: no file.
  const char* settings;
  // Nothing: the collector chosen when the product was built.
  const char* url;
  // Where the trust anchors are, under the root; empty: the system's.
  const char* caFile;
};

// Wraps dictionary entries in a minimal XML property list document.
std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>\n";
}

TEST(DeploymentTest, TheInstallationsCollectorSettingsReplaceTheBuiltInCollectorOnlyOverHttps) {
  const std::string local = plist(
      "<key>CollectorURL</key><string>https://127.0.0.1:4433/receive3</string>"
      "<key>CollectorCertificateFile</key><string>/var/run/collector.pem</string>");
  const std::string noCertificate =
      plist("<key>CollectorURL</key><string>https://127.0.0.1:4433/receive3</string>");
  const std::string plainHttp = plist(
      "<key>CollectorURL</key><string>http://127.0.0.1:8080/receive3</string>"
      "<key>CollectorCertificateFile</key><string>/var/run/collector.pem</string>");
  const std::string noUrl =
      plist("<key>CollectorCertificateFile</key><string>/var/run/collector.pem</string>");
  const SettingsCase cases[] = {
      {"no settings", nullptr, nullptr, ""},
      {"local collector", local.c_str(), "https://127.0.0.1:4433/receive3",
       "/var/run/collector.pem"},
      {"system-trusted collector", noCertificate.c_str(), "https://127.0.0.1:4433/receive3", ""},
      {"plain http", plainHttp.c_str(), nullptr, ""},
      {"certificate alone", noUrl.c_str(), nullptr, ""},
      {"not a property list", "https://127.0.0.1:4433/receive3", nullptr, ""},
  };
  // Read under an empty root, where no settings file exists.
  const std::string builtIn = [] {
    const platform::testing::TemporaryRoot empty;
    return Deployment::installed().productionUrl;
  }();
  ASSERT_TRUE(builtIn.starts_with("https://")) << builtIn;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::testing::TemporaryRoot root;
    if (c.settings) {
      // resolve maps the absolute settings path into the temporary root, where installed() finds
      // it.
      const std::filesystem::path file = root.resolve(Deployment::kCollectorSettingsPath);
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << c.settings;
    }
    const Deployment deployment = Deployment::installed();
    EXPECT_EQ(deployment.productionUrl, c.url ? c.url : builtIn);
    // Staging is compared only when the settings apply; it then takes the same URL as production.
    if (c.url) {
      EXPECT_EQ(deployment.stagingUrl, c.url);
    }
    // The certificate path is likewise resolved under the root; empty means the system's anchors.
    EXPECT_EQ(deployment.caFile, *c.caFile ? root.resolve(c.caFile) : "");
  }
}

}  // namespace
}  // namespace pemmit
