/*
 * Converts between bytes and standard padded base64 with OpenSSL's block encoder and decoder.
 * Decoding first checks the text's shape, which OpenSSL does not do.
 */
#include "msgkit/Base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace msgkit {

namespace {

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string Base64::encode(std::string_view bytes) {
  // Each group of up to three bytes becomes four characters. For example, 4 bytes need (4 + 2) / 3
  // = 2 groups, so 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // Trims the buffer to the character count that OpenSSL reports.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> Base64::decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // OpenSSL's decoder skips blanks and accepts padding inside the text, so the shape
  // is checked here first.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // Every character before the trailing padding must be in the alphabet. An '=' anywhere else, or
  // a third '=' at the end, is rejected.
  if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), inAlphabet)) {
    return std::nullopt;
  }
  std::string out(3 * (text.size() / 4), '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes per four characters, padding included, so the padding is
  // subtracted. For example, "QQ==" reports 3, minus 2, which leaves one byte.
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

}  // namespace msgkit
