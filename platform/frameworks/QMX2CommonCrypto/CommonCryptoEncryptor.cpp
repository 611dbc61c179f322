/*
 * Seals and opens data with AES-256-GCM through OpenSSL EVP. seal draws a fresh random nonce,
 * writes it first, encrypts the plaintext after it and appends the tag. open splits the sealed
 * bytes the same way and returns nothing unless the tag matches the key, nonce, ciphertext and
 * associated data. Every call makes its own cipher context, which CipherContext frees on each
 * return path; only the logger is shared.
 */
#include "platform/frameworks/QMX2CommonCrypto/CommonCryptoEncryptor.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <utility>

namespace platform::frameworks::qmx2commoncrypto {
namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// OpenSSL takes lengths as int, so sizes are capped below INT_MAX, with 64 bytes to spare, before
// any static_cast<int>.
bool fitsInt(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX) - 64; }

std::optional<std::string> randomBytes(std::size_t size) {
  std::string out(size, '\0');
  // When RAND_bytes reports failure, the result is nothing rather than unfilled zero bytes.
  if (RAND_bytes(bytes(out), static_cast<int>(size)) != 1) return std::nullopt;
  return out;
}

}  // namespace

CommonCryptoEncryptor::CommonCryptoEncryptor(std::shared_ptr<Logger> logger)
    : logger_(logger ? std::move(logger) : Logger::global()) {}

std::optional<std::string> CommonCryptoEncryptor::seal(std::string_view key,
                                                       std::string_view plaintext,
                                                       std::string_view associatedData) const {
  if (key.size() != kKeySize || !fitsInt(plaintext.size()) || !fitsInt(associatedData.size())) {
    return std::nullopt;
  }
  // A fresh nonce on every call keeps a nonce from being reused with the same key in GCM.
  auto nonce = randomBytes(kNonceSize);
  if (!nonce) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  std::string sealed = *nonce;
  // For example, a 5-byte plaintext gives 12 + 5 + 16 = 33 bytes, with the nonce already in the
  // first 12.
  sealed.resize(kNonceSize + plaintext.size() + kTagSize);
  unsigned char* out = bytes(sealed) + kNonceSize;
  int length = 0;
  int finalLength = 0;
  // The associated data goes in with a null output, so it is only authenticated. GCM writes no
  // bytes at the final step, which is why the tag is placed straight after the ciphertext, at out
  // + plaintext.size().
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(*nonce)) !=
          1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associatedData),
                        static_cast<int>(associatedData.size())) != 1 ||
      EVP_EncryptUpdate(context.get(), out, &length, bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plaintext.size()) !=
          1) {
    // Only seal logs; open fails silently, because a wrong key or altered input is an expected
    // outcome there.
    logger_->error("Encryption failed");
    return std::nullopt;
  }
  return sealed;
}

std::optional<std::string> CommonCryptoEncryptor::open(std::string_view key,
                                                       std::string_view sealed,
                                                       std::string_view associatedData) const {
  if (key.size() != kKeySize || sealed.size() < kNonceSize + kTagSize || !fitsInt(sealed.size()) ||
      !fitsInt(associatedData.size())) {
    return std::nullopt;
  }
  const std::string_view nonce = sealed.substr(0, kNonceSize);
  // For a 33-byte input, the ciphertext is bytes 12 to 16 and the tag is the last 16. The minimum
  // of 28 bytes gives an empty ciphertext.
  const std::string_view ciphertext =
      sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  // The tag is copied into a string because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  std::string plaintext(ciphertext.size(), '\0');
  int length = 0;
  int finalLength = 0;
  // The tag must be set before EVP_DecryptFinal_ex, which is where it is checked. A mismatch makes
  // that call fail, and the partly decrypted plaintext is discarded.
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) !=
          1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData),
                        static_cast<int>(associatedData.size())) != 1 ||
      EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(ciphertext),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + length, &finalLength) != 1) {
    return std::nullopt;
  }
  return plaintext;
}

std::optional<std::string> CommonCryptoEncryptor::makeKey() const { return randomBytes(kKeySize); }

}  // namespace platform::frameworks::qmx2commoncrypto
