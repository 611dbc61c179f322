/*
 * Computes digests through OpenSSL's EVP interface. digestOf feeds the parts in order into one
 * context, so they hash as their concatenation. Any failed call gives nothing rather than a
 * partial digest, and sha256Hex turns the raw bytes into lower-case hex.
 */
#include "platform/crypto/Digest.h"

#include <openssl/evp.h>

#include <array>

#include "platform/crypto/OpenSslPointers.h"
#include "platform/runtime/Hex.h"

namespace platform::crypto {
namespace {

std::optional<std::string> digestOf(const EVP_MD* algorithm,
                                    std::initializer_list<std::string_view> parts) {
  // The context is freed on every return, early or not.
  const DigestContextPointer context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) return std::nullopt;
  for (const std::string_view part : parts) {
    if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) return std::nullopt;
  }
  // EVP_MAX_MD_SIZE fits any algorithm; length then gives the real size, 20 or 32.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

}  // namespace

std::optional<std::string> sha1(std::string_view data) { return digestOf(EVP_sha1(), {data}); }

std::optional<std::string> sha256(std::string_view data) { return digestOf(EVP_sha256(), {data}); }

std::optional<std::string> sha256(std::initializer_list<std::string_view> parts) {
  return digestOf(EVP_sha256(), parts);
}

std::optional<std::string> sha256Hex(std::string_view data) {
  auto digest = sha256(data);
  if (!digest) return std::nullopt;
  return hexLower(*digest);
}

}  // namespace platform::crypto
