/*
 * Checks how the store and disk keys are derived from seed files in a group container under a
 * temporary root with a home. The first call creates the container with mode 0700 and the
 * "default" (256 bytes) and "store" (64 bytes) seeds, each with mode 0600. Later calls derive the
 * same 256-byte key. diskContextData uses a separate "disk" seed. A seed of the wrong size or a
 * symlink fails with QVX code 5, and a group with no container fails with code 1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/core/StoreContext.h"

namespace {

constexpr const char* kGroup = "TEST1.group.com.example.context";

mode_t modeOf(const std::string& path) {
  // lstat reports the link itself rather than its target. Masking with 07777 keeps the permission
  // and special bits and drops the file type.
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class StoreContextTest : public ::testing::Test {
 protected:
  std::string container() const { return *platform::GroupContainer::path(kGroup); }
  void writeFile(const std::string& name, std::size_t size) const {
    // Truncates the file and refills it with `size` bytes of 'x'.
    std::ofstream(container() + "/" + name) << std::string(size, 'x');
  }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
};

TEST_F(StoreContextTest, FirstStartMakesPrivateSeedsAndLaterStartsDeriveTheSameKey) {
  const auto first = quillet::storeContextData(kGroup);
  ASSERT_TRUE(first.ok()) << first.error().code;
  EXPECT_EQ(first.value().size(), 256u);

  EXPECT_EQ(modeOf(container()), 0700u);
  for (const auto& [name, size] : {std::pair{"default", 256u}, std::pair{"store", 64u}}) {
    const auto stored = platform::readFile(container() + "/" + name);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(stored->size(), size) << name;
    EXPECT_EQ(modeOf(container() + "/" + name), 0600u) << name;
    // What the file holds is not the random bytes themselves.
    const auto bytes = quillet::contextFileBytes(kGroup, name, size);
    ASSERT_TRUE(bytes.ok());
    EXPECT_NE(bytes.value(), *stored) << name;
  }

  const auto second = quillet::storeContextData(kGroup);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), first.value());

  // The disk key comes from a seed of its own and differs.
  const auto disk = quillet::diskContextData(kGroup);
  ASSERT_TRUE(disk.ok());
  EXPECT_NE(disk.value(), first.value());
  EXPECT_EQ(platform::readFile(container() + "/disk")->size(), 64u);

  // A new seed makes a new key.
  ASSERT_EQ(unlink((container() + "/store").c_str()), 0);
  // Only "store" was removed, so a new store seed is made while "default" is kept, and the key
  // changes.
  const auto third = quillet::storeContextData(kGroup);
  ASSERT_TRUE(third.ok());
  EXPECT_NE(third.value(), first.value());
}

TEST_F(StoreContextTest, DamagedSeedsFailWithCodeFive) {
  ASSERT_TRUE(quillet::storeContextData(kGroup).ok());
  struct Case {
    const char* name;
    std::size_t size;
  };
  // The cases are store one byte short, store one byte long, and default one byte short. After
  // each one the file is rewritten at the right size but with 'x' content, so the next case fails
  // only because of its own damage.
  for (const Case& damaged : {Case{"store", 63}, Case{"store", 65}, Case{"default", 255}}) {
    writeFile(damaged.name, damaged.size);
    const auto result = quillet::storeContextData(kGroup);
    ASSERT_FALSE(result.ok()) << damaged.name << " " << damaged.size;
    EXPECT_EQ(result.error().domain, "QVX");
    EXPECT_EQ(result.error().code, 5);
    // A damaged file is not repaired.
    EXPECT_EQ(platform::readFile(container() + "/" + damaged.name)->size(), damaged.size);
    writeFile(damaged.name, damaged.name == std::string("store") ? 64 : 256);
  }

  // A link in a seed's place is not followed.
  const std::string elsewhere = root_ / "elsewhere";
  std::ofstream(elsewhere) << std::string(64, 'y');
  ASSERT_EQ(unlink((container() + "/store").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (container() + "/store").c_str()), 0);
  const auto linked = quillet::storeContextData(kGroup);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().code, 5);
}

TEST_F(StoreContextTest, WithoutAContainerFailsWithCodeOne) {
  // None of these group names resolves to a container path.
  for (const char* group : {"..", "a/b", ""}) {
    const auto result = quillet::storeContextData(group);
    ASSERT_FALSE(result.ok()) << group;
    EXPECT_EQ(result.error().domain, "QVX");
    EXPECT_EQ(result.error().code, 1);
  }
}

}  // namespace
