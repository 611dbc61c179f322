/*
 * Encodes an envelope as the version byte and three length-prefixed fields, and decodes that shape
 * back. Decoding succeeds only if the version byte matches, all three fields are complete and no
 * bytes are left over. Otherwise it yields nothing.
 */
#include "platform/frameworks/OstikWire/OstikSerializer.h"

#include <cstdint>
#include <utility>

namespace platform::frameworks::ostikwire {
namespace {

// Writes the length as four bytes, most significant first, and then the bytes themselves. For
// example, "VYR" becomes 00 00 00 03 'V' 'Y' 'R'.
void appendField(std::string& out, std::string_view field) {
  const auto length = static_cast<std::uint32_t>(field.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  out += field;
}

// Returns nothing if fewer than four bytes remain or the length exceeds what follows. On success,
// `in` moves past the field, so the next call starts on the next field.
std::optional<std::string> takeField(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<std::uint8_t>(in[i]);
  in.remove_prefix(4);
  if (length > in.size()) return std::nullopt;
  std::string field(in.substr(0, length));
  in.remove_prefix(length);
  return field;
}

}  // namespace

OstikSerializer::OstikSerializer(std::shared_ptr<Logger> logger)
    : logger_(logger ? std::move(logger) : Logger::global()) {}

std::string OstikSerializer::serialize(const ostikcore::OstikEnvelope& envelope) const {
  std::string out(1, kVersion);
  appendField(out, envelope.product.code);
  appendField(out, envelope.product.version);
  appendField(out, envelope.message);
  return out;
}

std::optional<ostikcore::OstikEnvelope> OstikSerializer::deserialize(std::string_view bytes) const {
  if (bytes.empty() || bytes.front() != kVersion) return std::nullopt;
  bytes.remove_prefix(1);
  auto code = takeField(bytes);
  // Each field is read only if the one before it was read, so the first failure leaves message
  // empty and rejects the input.
  auto version = code ? takeField(bytes) : std::nullopt;
  auto message = version ? takeField(bytes) : std::nullopt;
  // Leftover bytes are refused too. For example, a valid encoding followed by "x" decodes to
  // nothing.
  if (!message || !bytes.empty()) return std::nullopt;
  return ostikcore::OstikEnvelope{{std::move(*code), std::move(*version)}, std::move(*message)};
}

}  // namespace platform::frameworks::ostikwire
