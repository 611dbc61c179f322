/*
 * Parses the XML property list compiled in as kInfoPlist with libplist and checks it against
 * kProductVersion and kBuildNumber and the fixed bundle entries, nine in all.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pemmit-send/ProductInfo.h"

namespace pemmit {
namespace {

// Deleter that lets a unique_ptr release the parsed tree with plist_free.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

// Answers "(missing)" when the key is absent or not a string, so a failed comparison shows why;
// the string libplist allocates is freed once copied.
std::string stringEntry(plist_t dict, const char* key) {
  const plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return "(missing)";
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::string text = value ? value : "";
  std::free(value);
  return text;
}

TEST(ProductInfoTest, TheEmbeddedPropertyListAgreesWithTheCompiledInConstants) {
  plist_t parsed = nullptr;
  plist_from_xml(kInfoPlist, static_cast<uint32_t>(std::strlen(kInfoPlist)), &parsed);
  // Taken before the asserts, so the tree is freed even when a check ends the test.
  const std::unique_ptr<void, PlistFree> root(parsed);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(plist_get_node_type(parsed), PLIST_DICT);

  EXPECT_EQ(stringEntry(parsed, "CFBundleShortVersionString"), kProductVersion);
  EXPECT_EQ(stringEntry(parsed, "CFBundleVersion"), std::to_string(kBuildNumber));
  for (const char* key : {"CFBundleIdentifier", "CFBundleName", "CFBundleExecutable"}) {
    EXPECT_EQ(stringEntry(parsed, key), "com.trunex.osx.tulnet.pemmit-send") << key;
  }
  EXPECT_EQ(stringEntry(parsed, "CFBundlePackageType"), "APPL");
  EXPECT_EQ(stringEntry(parsed, "CFBundleInfoDictionaryVersion"), "6.0");
  EXPECT_EQ(stringEntry(parsed, "LSMinimumSystemVersion"), "10.10.0");

  const plist_t platforms = plist_dict_get_item(parsed, "CFBundleSupportedPlatforms");
  ASSERT_NE(platforms, nullptr);
  ASSERT_EQ(plist_get_node_type(platforms), PLIST_ARRAY);
  ASSERT_EQ(plist_array_get_size(platforms), 1u);
  char* platform = nullptr;
  plist_get_string_val(plist_array_get_item(platforms, 0), &platform);
  EXPECT_STREQ(platform, "MacOSX");
  std::free(platform);
  // The count catches any entry beyond those checked.
  EXPECT_EQ(plist_dict_get_size(parsed), 9u);
}

}  // namespace
}  // namespace pemmit
