#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/OpenSslPointers.h"

namespace quillet {

// Digest helpers of the agent: lower-case hexadecimal SHA-1 and SHA-256, and the check
// of a signature made with the private half of the product's RSA key pair, whose
// public half is built in.
//
// A signature is an RSA PKCS #1 v1.5 signature block, carried as hexadecimal text,
// whose payload is the lower-case hex SHA-256 of the signed data (white space around
// it allowed).
class ShaSignature {
 public:
  using Key = platform::crypto::KeyPointer;

  // 40 hex digits; nothing without data.
  static std::optional<std::string> sha1(std::optional<std::string_view> data);
  // 64 hex digits; nothing without data.
  static std::optional<std::string> sha256(std::optional<std::string_view> data);

  // The built-in public key; nothing when it cannot be decoded.
  static Key publicKey();
  // The first public key of the main bundle's resource "install.pem". Ends the
  // process with status -1 when there is none.
  static Key publicKeyFromPem();

  // True only when `signature` proves `data` under the built-in key.
  static bool verifyData(std::string_view data, std::string_view signature);
  // The same check under another key.
  static bool verifyData(std::string_view data, std::string_view signature, const EVP_PKEY* key);
};

// The bytes of the receiver's hex digit pairs, from the start; a trailing single digit is
// ignored. A pair that is not hexadecimal gives the value of its leading hex digits (none: 0).
std::string hexToBytes(std::string_view hex);

// The payload that `key` recovers from a PKCS #1 v1.5 signature block; nothing for
// empty bytes, no key or a block the key does not open.
std::optional<std::string> decryptWithPublicKey(std::string_view signature, const EVP_PKEY* key);

}  // namespace quillet
