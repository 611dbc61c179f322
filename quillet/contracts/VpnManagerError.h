#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/Error.h"

namespace quillet {

// The VPN manager's failures: one that carries a message text, and a general failure
// that may carry its cause.
class VpnManagerError {
 public:
  static constexpr const char* kDomain = "VpnManagerError";
  static constexpr long kMessageCode = 1;
  static constexpr long kGeneralFailureCode = 2;

  static VpnManagerError message(std::string text) {
    return VpnManagerError(kMessageCode, std::move(text), std::nullopt);
  }
  static VpnManagerError generalFailure(std::optional<platform::Error> underlying = std::nullopt) {
    return VpnManagerError(kGeneralFailureCode, {}, std::move(underlying));
  }

  bool isGeneralFailure() const { return code_ == kGeneralFailureCode; }
  const std::string& text() const { return text_; }

  // The failure as an error of the domain kDomain; the message text is its description.
  platform::Error errorValue() const {
    platform::Error error{kDomain, code_, text_};
    if (underlying_) error.underlying = std::make_shared<const platform::Error>(*underlying_);
    return error;
  }

 private:
  VpnManagerError(long code, std::string text, std::optional<platform::Error> underlying)
      : code_(code), text_(std::move(text)), underlying_(std::move(underlying)) {}

  long code_;
  std::string text_;
  std::optional<platform::Error> underlying_;
};

}  // namespace quillet
