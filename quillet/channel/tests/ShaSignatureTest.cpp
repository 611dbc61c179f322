/*
 * Checks ShaSignature's hex digests, the hexToBytes helper, signature verification with a freshly
 * generated RSA key and with the built-in key, and loading the public key from the main bundle's
 * resources. The local sign helper makes signatures through OpenSSL's EVP interface so verifyData
 * can be tried on good and altered inputs.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <fstream>

#include "platform/crypto/OpenSslPointers.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/channel/ShaSignature.h"

namespace quillet {
namespace {

TEST(ShaSignatureTest, DigestsMatchThePublishedTestVectors) {
  struct Vector {
    std::string input;
    const char* sha1;
    const char* sha256;
  };
  // Each entry pairs an input with its expected lower-case hex SHA-1 and SHA-256.
  const std::vector<Vector> vectors = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& vector : vectors) {
    // Only the first 16 characters are traced, so the million-byte input doesn't flood the output.
    SCOPED_TRACE(vector.input.substr(0, 16));
    EXPECT_EQ(ShaSignature::sha1(vector.input), vector.sha1);
    EXPECT_EQ(ShaSignature::sha256(vector.input), vector.sha256);
  }
  // An absent input gives an absent digest, not the digest of the empty string.
  EXPECT_EQ(ShaSignature::sha1(std::nullopt), std::nullopt);
  EXPECT_EQ(ShaSignature::sha256(std::nullopt), std::nullopt);
}

TEST(ShaSignatureTest, HexToBytesTakesWholePairsOnly) {
  // A trailing odd nibble is dropped and upper-case digits decode like lower-case ones: "0aff7"
  // gives two bytes and "f" gives none.
  EXPECT_EQ(hexToBytes("0aff7"), std::string("\x0a\xff", 2));
  EXPECT_EQ(hexToBytes("00FF10"), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(hexToBytes("f"), "");
  EXPECT_EQ(hexToBytes(""), "");
}

// A signature as the product's signing side makes it: the lower-case hex SHA-256 of
// the data in a PKCS #1 v1.5 signature block, as hex text.
std::string sign(EVP_PKEY* key, const std::string& payload) {
  const platform::crypto::KeyContextPointer context(EVP_PKEY_CTX_new(key, nullptr));
  // The buffer starts at the key's size; EVP_PKEY_sign lowers length to the bytes written and the
  // block is trimmed to it.
  std::string block(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
  std::size_t length = block.size();
  const bool signedOk =
      context && EVP_PKEY_sign_init(context.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(block.data()), &length,
                    reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
  // Any failed step yields an empty string, which verifyData is expected to reject.
  if (!signedOk) return {};
  block.resize(length);
  return platform::hexLower(block);
}

TEST(ShaSignatureTest, VerifiesASignatureOfTheDigestUnderTheKey) {
  ShaSignature::Key key(EVP_RSA_gen(2048));
  ASSERT_TRUE(key);
  const std::string data = "installer payload";
  const std::string digest = *ShaSignature::sha256(data);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The signed text is the hex digest itself: a trailing newline after it still verifies, while
  // other data, an upper-case digest, hex that isn't a signature and empty text all fail.
  EXPECT_TRUE(ShaSignature::verifyData(data, sign(key.get(), digest + "\n"), key.get()));
  EXPECT_FALSE(ShaSignature::verifyData("other payload", sign(key.get(), digest), key.get()));
  EXPECT_FALSE(ShaSignature::verifyData(data, sign(key.get(), upper), key.get()));
  EXPECT_FALSE(ShaSignature::verifyData(data, "00ff", key.get()));
  EXPECT_FALSE(ShaSignature::verifyData(data, "", key.get()));
  // The built-in key decodes, and does not accept what another key signed.
  ASSERT_TRUE(ShaSignature::publicKey());
  EXPECT_EQ(EVP_PKEY_get_bits(ShaSignature::publicKey().get()), 2048);
  // Without a key argument verifyData uses the built-in key, which must reject what the generated
  // key signed.
  EXPECT_FALSE(ShaSignature::verifyData(data, sign(key.get(), digest)));
}

TEST(ShaSignatureTest, PublicKeyFromPemReadsTheBundleResourceOrEndsTheProcess) {
  // The child runs the binary afresh (a forked one would lack the threads that earlier
  // tests left behind, and could wait for them forever). It makes its own bundle folder
  // and ends without destructors, so it removes the folder itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::testing::TemporaryDirectory bundle;
  std::filesystem::create_directories(bundle / "Resources");
  platform::Bundle::setMain(platform::Bundle::load(bundle.path()));
  // With the bundle folder removed the resource is missing, and the child must exit with code 255
  // after writing the matched text.
  EXPECT_EXIT(
      {
        std::filesystem::remove_all(bundle.path());
        ShaSignature::publicKeyFromPem();
      },
      ::testing::ExitedWithCode(255), "SecItemImport failed");

  ShaSignature::Key key(EVP_RSA_gen(2048));
  {
    // The key is written where publicKeyFromPem looks: Resources/install.pem in the main bundle.
    FILE* file = std::fopen((bundle / "Resources/install.pem").c_str(), "w");
    ASSERT_TRUE(file);
    PEM_write_PUBKEY(file, key.get());
    std::fclose(file);
  }
  const ShaSignature::Key loaded = ShaSignature::publicKeyFromPem();
  // The main bundle is reset before any assertion can return early, so later tests never see this
  // folder.
  platform::Bundle::setMain(nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(EVP_PKEY_eq(loaded.get(), key.get()), 1);
}

}  // namespace
}  // namespace quillet
