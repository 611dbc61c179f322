/*
 * Turns a client identity into a compact JSON registration request and pulls the hexadecimal
 * application key back out of the server's JSON answer. Any answer it cannot use gives no key and
 * never an exception.
 */
#include "platform/frameworks/QMX2Wire/WireRegistrar.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/runtime/Hex.h"

namespace platform::frameworks::qmx2wire {

WireRegistrar::WireRegistrar(std::shared_ptr<Logger> logger)
    : logger_(logger ? std::move(logger) : Logger::global()) {}

std::string WireRegistrar::registrationRequest(const qmx2core::ClientIdentity& identity) const {
  const nlohmann::json request = {
      {"hardwareIdentifier", identity.hardwareIdentifier.uuidString()},
      {"installationIdentifier", identity.installationIdentifier.uuidString()},
      {"product", identity.product},
      {"version", identity.version},
  };
  // An indent of -1 gives one line without whitespace. The replace handler puts U+FFFD in place of
  // invalid UTF-8 in product or version instead of throwing.
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<qmx2core::ClientKey> WireRegistrar::keyFromRegistrationAnswer(
    std::string_view answer) const {
  // With exceptions off, malformed text parses to a discarded value, which fails the object check
  // below.
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (!json.is_object()) {
    logger_->error("Registration answer is not a JSON object");
    return std::nullopt;
  }
  const auto key = json.find("applicationKey");
  // A missing or non-string key gives no key and is not logged.
  if (key == json.end() || !key->is_string()) return std::nullopt;
  auto material = bytesFromHex(key->get<std::string>());
  // A key that bytesFromHex cannot convert, or that converts to zero bytes, also gives no key.
  if (!material || material->empty()) return std::nullopt;
  return qmx2core::ClientKey(std::move(*material));
}

}  // namespace platform::frameworks::qmx2wire
