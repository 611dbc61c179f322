/*
 * Tests ProductFolders against a product tree built under a temporary root. findUnsafe, given the
 * expected owner's uid, answers a message naming a folder that group or others can write, that
 * another uid owns, or that is not a folder. It answers nothing when every folder passes or is
 * missing, and removeInterruptedWrites deletes leftover temporary files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/ConfigPlist.h"
#include "warrend/ProductFolders.h"

namespace warrend {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProduct = "Library/Application Support/VyrTulnet";

class ProductFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"", "/config", "/run", "/hub", "/hub/modules"}) {
      const fs::path path = product(folder);
      fs::create_directories(path);
      // Modes are set after creation so the umask cannot change them; 0755 is a mode findUnsafe
      // accepts.
      fs::permissions(path, fs::perms(0755));
    }
  }
  fs::path product(const std::string& below = "") const {
    return root_.path() + "/" + kProduct + below;
  }

  platform::testing::TemporaryRoot root_;
};

TEST_F(ProductFoldersTest, FoldersOthersCouldWriteIntoAreFound) {
  EXPECT_EQ(ProductFolders::findUnsafe(::geteuid()), std::nullopt);

  // The mode is printed as four octal digits, so 0777 reads "0777" and a sticky 01777 reads
  // "1777"; the sticky bit does not excuse a writable folder.
  struct Case {
    std::string folder;
    fs::perms mode;
    std::string line;
  } cases[] = {
      {"/run", fs::perms(0777), "writable by group or others (mode 0777)"},
      {"/config", fs::perms(0775), "writable by group or others (mode 0775)"},
      {"", fs::perms(01777), "writable by group or others (mode 1777)"},
      {"/hub/modules", fs::perms(0757), "writable by group or others (mode 0757)"},
  };
  for (const auto& c : cases) {
    fs::permissions(product(c.folder), c.mode);
    const auto unsafe = ProductFolders::findUnsafe(::geteuid());
    // The mode is restored before the assertions so a failing case does not leave the next one
    // with two unsafe folders.
    fs::permissions(product(c.folder), fs::perms(0755));
    ASSERT_TRUE(unsafe) << c.folder;
    EXPECT_EQ(*unsafe, "Unsafe folder " + product(c.folder).string() + ": " + c.line);
  }
}

TEST_F(ProductFoldersTest, AFolderOfAnotherOwnerOrAFileInItsPlaceIsFound) {
  const uid_t other = ::geteuid() + 1;
  // With every folder owned by the test's uid, the product folder itself is the one reported,
  // before any folder below it.
  EXPECT_EQ(*ProductFolders::findUnsafe(other),
            "Unsafe folder " + product().string() + ": owned by uid " +
                std::to_string(::geteuid()) + ", not by uid " + std::to_string(other));

  fs::remove(product("/hub/modules"));
  std::ofstream(product("/hub/modules")) << "not a folder";
  EXPECT_EQ(*ProductFolders::findUnsafe(::geteuid()),
            "Unsafe folder " + product("/hub/modules").string() + ": not a folder");
}

// Absent folders are skipped rather than reported.
TEST_F(ProductFoldersTest, MissingFoldersAreNotChecked) {
  fs::remove_all(product("/hub"));
  fs::remove_all(product("/config"));
  EXPECT_EQ(ProductFolders::findUnsafe(::geteuid()), std::nullopt);
}

TEST_F(ProductFoldersTest, InterruptedWritesAreRemovedFromTheDaemonsFolders) {
  const fs::path config = fs::path(ConfigPlist::path()).parent_path();
  // Leftovers take the form name.tmp.pid.counter, in both the config and run folders; the finished
  // config.plist beside them must stay.
  const std::string leftover = "config.plist.tmp." + std::to_string(::getpid()) + ".99";
  std::ofstream(config / leftover) << "<plist";
  std::ofstream(product("/run/service.pid.tmp." + std::to_string(::getpid()) + ".1")) << "12";
  std::ofstream(config / "config.plist") << "kept";

  ProductFolders::removeInterruptedWrites();
  EXPECT_FALSE(fs::exists(config / leftover));
  EXPECT_FALSE(fs::exists(product("/run/service.pid.tmp." + std::to_string(::getpid()) + ".1")));
  EXPECT_TRUE(fs::exists(config / "config.plist"));
}

}  // namespace
}  // namespace warrend
