/*
 * Checks the digest functions against known values and that parts hash as their concatenation.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/Digest.h"
#include "platform/runtime/Hex.h"

namespace platform::crypto {
namespace {

std::string hexOf(const std::optional<std::string>& digest) {
  return digest ? hexLower(*digest) : "<none>";
}

// Published test vectors: the empty text and "abc".
TEST(DigestTest, MatchesTheKnownDigests) {
  EXPECT_EQ(hexOf(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hexOf(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexOf(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestTest, PartsDigestAsTheirConcatenation) {
  // Empty parts add nothing, and an empty list equals the digest of empty text.
  EXPECT_EQ(sha256({"a", "", "bc"}), sha256("abc"));
  EXPECT_EQ(sha256({}), sha256(""));
  // The string_view keeps all three bytes, so hashing does not stop at the NUL.
  const std::string withNul("a\0b", 3);
  EXPECT_NE(sha256(withNul), sha256("a"));
}

}  // namespace
}  // namespace platform::crypto
