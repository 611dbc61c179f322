#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/netconfig/Preferences.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/ConfigPlist.h"

namespace warrend {
namespace {

namespace fs = std::filesystem;
using platform::PropertyValue;

// A file written by an earlier version or by hand holding what its writer now refuses,
// in an entry, an array element and a key: the next write must succeed and keep every
// other value.
std::string fileHolding(const std::string& odd, const std::string& oddElement) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>"
         "<key>VpnName</key><string>vpn" +
         odd +
         "</string>"
         "<key>Kept</key><string>kept</string>"
         "<key>Names</key><array><string>home</string><string>" +
         oddElement +
         "</string><string>office</string></array>"
         "<key>Nested</key><dict><key>" +
         odd +
         "</key><integer>1</integer><key>ok</key><true/></dict>"
         "</dict></plist>";
}

// Writes "Written" as each store's callers do; the error it answers, if any.
using Write = std::function<platform::OptionalError(const std::string& path)>;

platform::OptionalError writeSuite(const std::string& path) {
  // The suite answers nothing of a failed write: what reached the file tells.
  platform::UserDefaults::createWithPath(path)->setObject("new", "Written");
  return std::nullopt;
}

platform::OptionalError writeConfig(const std::string&) {
  auto config = ConfigPlist::readForUpdate();
  if (!config) return config.error();
  auto dictionary = config.take();
  dictionary["Written"] = "new";
  return ConfigPlist::write(dictionary);
}

platform::OptionalError writePreferences(const std::string&) {
  const auto session = platform::netconfig::Preferences::create("warrend");
  if (!session) return platform::Error::posix(EINVAL);
  session->setValue("Written", "new");
  return session->commit();
}

TEST(UnwritableStoredValueTest, AFileHoldingWhatItsWriterRefusesNeverBlocksTheNextWrite) {
  const platform::testing::TemporaryRoot root;
  const struct {
    const char* store;
    std::string path;
    std::string odd;
    std::string oddElement;
    Write write;
  } cases[] = {
      // Binary carries control characters; only what is not UTF-8 is left to refuse.
      {"the agent's suite", root / "suite.plist", "\xFF", "a\xED\xA0\x80", writeSuite},
      {"config.plist", ConfigPlist::path(), "\x1B[2J",
       "Cafe\x01"
       "Bad",
       writeConfig},
      {"preferences.plist", platform::netconfig::Preferences::storePath(), "\x1B[2J", "\xFF",
       writePreferences},
  };
  const PropertyValue expected = PropertyValue::Dictionary{
      {"Kept", "kept"},
      {"Names", PropertyValue::Array{"home", "office"}},
      {"Nested", PropertyValue::Dictionary{{"ok", true}}},
      {"Written", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    fs::create_directories(fs::path(c.path).parent_path());
    std::ofstream(c.path, std::ios::trunc) << fileHolding(c.odd, c.oddElement);

    platform::LogCapture log;
    EXPECT_EQ(c.write(c.path), std::nullopt);
    EXPECT_EQ(platform::PropertyList::readFile(c.path), expected);
    const auto lines = log.lines();
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("3 value(s) of " + c.path + " cannot be written to it") != std::string::npos;
    }));
  }
}

}  // namespace
}  // namespace warrend
