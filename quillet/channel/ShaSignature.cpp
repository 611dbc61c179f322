/*
 * Computes lower-case hex SHA-1 and SHA-256 digests and checks hex-encoded RSA signatures with
 * OpenSSL. verifyData turns the hex text into bytes with hexToBytes, lets decryptWithPublicKey
 * recover the signed payload with PKCS #1 v1.5 padding, trims the white space around it and
 * compares it with the SHA-256 hex of the data. The key comes either from the base64 text built in
 * here, decoded again on each call, or from a PEM resource of the main bundle. Failures give
 * nothing, null or false, except in publicKeyFromPem, which ends the process.
 */
#include "quillet/channel/ShaSignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/crypto/Digest.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"

namespace quillet {
namespace {

// The product's 2048-bit RSA public key (DER public-key structure, base64).
constexpr const char* kPublicKey =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAzFUiz9WGGpweO0N3nvwlrwiUhhXViCx0g8zV4ArwvOvV0BqHOj"
    "SVWIgHZ+4m5gFkegPfOpAg6VLlob9MFIHBypmpcIXv6cH2x2CsjK5F6NBR7omrEn95+gajUSunSRbYRr6Rl+91KE2WG9Hp"
    "LGpauApMaDzrydKO8zP7Kx9DtFzLxpz3TP9C7JxM/5dcelKgRKlSUwcJP/iOvkfuqYsqiGmyT8zNgDkpPZ0NLxGyMxeDtz"
    "CeCglzsrSZyryrZDNxNmZgrwJeLqKEJf1ohrcFVeajzzIiTqpjgLSC8jvjgHX3Qr9Kqwi/biDZPIFouZ4CHOZU6rlLYvDp"
    "A8Wssx0ffwIDAQAB";

// ERR_get_error takes the oldest entry off OpenSSL's per-thread error queue, so each call reports
// and removes one error; it gives 0 when the queue is empty.
int lastOpenSslError() { return static_cast<int>(ERR_get_error()); }

// Strips the six ASCII white-space characters at both ends; empty or all-blank text gives an empty
// view. Example: "  ab\n" has first 2 and last 3, so substr(2, 3 - 2 + 1) gives "ab".
std::string_view trimmed(std::string_view text) {
  static constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::optional<std::string> ShaSignature::sha1(std::optional<std::string_view> data) {
  if (!data) return std::nullopt;
  // The digest call can fail, which gives nothing; otherwise its raw bytes are turned into
  // lower-case hex.
  const auto digest = platform::crypto::sha1(*data);
  if (!digest) return std::nullopt;
  return platform::hexLower(*digest);
}

std::optional<std::string> ShaSignature::sha256(std::optional<std::string_view> data) {
  if (!data) return std::nullopt;
  return platform::crypto::sha256Hex(*data);
}

ShaSignature::Key ShaSignature::publicKey() {
  const std::string_view encoded = kPublicKey;
  // Base64 yields at most three bytes for every four characters, so this buffer is large enough
  // for whatever EVP_DecodeBlock writes.
  std::vector<unsigned char> der(encoded.size() / 4 * 3);
  const int decoded =
      EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
  // A negative result means the text is not valid base64 and no key is made.
  if (decoded < 0) return nullptr;
  const unsigned char* cursor = der.data();
  // d2i_PUBKEY parses a DER public-key structure from the decoded bytes and advances cursor past
  // it.
  Key key(d2i_PUBKEY(nullptr, &cursor, decoded));
  // A key that parses but is not RSA is refused as well.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

ShaSignature::Key ShaSignature::publicKeyFromPem() {
  const auto bundle = platform::Bundle::main();
  // Each step runs only when the one before it succeeded, so a missing bundle, resource or file
  // leaves pem empty.
  const auto path = bundle ? bundle->pathForResource("install", "pem") : std::nullopt;
  const auto pem = path ? platform::readFile(*path) : std::nullopt;
  Key key;
  if (pem) {
    const platform::crypto::BioPointer input(
        BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    // Reads the first PEM public-key block in the buffer, with no passphrase callback.
    if (input) key.reset(PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr));
  }
  // Without a key the process ends at once with status -1; the printed code comes from OpenSSL
  // when a file was read, and is -1 when none was.
  if (!key) {
    std::fprintf(stderr, "SecItemImport failed (oserr=%d)\n", pem ? lastOpenSslError() : -1);
    platform::exitImmediately(-1);
  }
  return key;
}

bool ShaSignature::verifyData(std::string_view data, std::string_view signature) {
  // A built-in key that cannot be decoded makes every check fail.
  const Key key = publicKey();
  return key && verifyData(data, signature, key.get());
}

bool ShaSignature::verifyData(std::string_view data, std::string_view signature,
                              const EVP_PKEY* key) {
  if (!key) return false;
  const auto payload = decryptWithPublicKey(hexToBytes(signature), key);
  // A payload that cannot be recovered, or one whose trimmed text differs from the SHA-256 hex of
  // the data, gives false; the comparison is exact, so an upper-case digest in the payload does
  // not match.
  return payload && trimmed(*payload) == sha256(data);
}

// Lenient where platform::bytesFromHex is strict: a signature check reads what it can.
std::string hexToBytes(std::string_view hex) {
  std::string bytes;
  // Two characters are taken at a time while a full pair remains, so "abc" gives one byte, 0xab.
  for (std::size_t i = 0; i + 2 <= hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    // strtoul stops at the first character that is not a hex digit, so "4g" gives 4 and "zz" gives
    // 0; the mask keeps one byte.
    bytes.push_back(static_cast<char>(std::strtoul(pair.c_str(), nullptr, 16) & 0xff));
  }
  return bytes;
}

std::optional<std::string> decryptWithPublicKey(std::string_view signature, const EVP_PKEY* key) {
  // Empty bytes or a null key fail before OpenSSL is called.
  if (signature.empty() || !key) return std::nullopt;
  // OpenSSL takes the key as mutable for reference counting only.
  const platform::crypto::KeyContextPointer context(
      EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(key), nullptr));
  // Prepares the context to recover signed data with the public key; a failure is logged with
  // OpenSSL's error code.
  if (!context || EVP_PKEY_verify_recover_init(context.get()) != 1) {
    platform::syslogf(LOG_ERR, "Error creating CSSM context: %i", lastOpenSslError());
    return std::nullopt;
  }
  // With PKCS #1 v1.5 padding the recovery checks and strips the padding and returns only the
  // payload.
  if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    platform::syslogf(LOG_ERR, "Error setting CSSM context mode: %i", lastOpenSslError());
    return std::nullopt;
  }
  // The recovered payload is never longer than the key's size in bytes (256 for a 2048-bit key);
  // length goes in as the room available and comes back as the payload's length.
  std::string payload(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
  std::size_t length = payload.size();
  if (EVP_PKEY_verify_recover(context.get(), reinterpret_cast<unsigned char*>(payload.data()),
                              &length, reinterpret_cast<const unsigned char*>(signature.data()),
                              signature.size()) != 1) {
    platform::syslogf(LOG_ERR, "Error decrypting data using CSSM: %i", lastOpenSslError());
    return std::nullopt;
  }
  // Cuts the buffer down to the bytes that were actually recovered.
  payload.resize(length);
  return payload;
}

}  // namespace quillet
