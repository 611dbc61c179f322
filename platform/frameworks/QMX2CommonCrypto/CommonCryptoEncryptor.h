#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/frameworks/QMX2Core/Encrypting.h"
#include "platform/runtime/Logger.h"

namespace platform::frameworks::qmx2commoncrypto {

// AES-256-GCM. The sealed form is a random 12-byte nonce, the ciphertext and the
// 16-byte tag, in that order. Holds no state, so any thread may use it.
class CommonCryptoEncryptor final : public qmx2core::Encrypting {
 public:
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;

  explicit CommonCryptoEncryptor(std::shared_ptr<Logger> logger = nullptr);

  std::optional<std::string> seal(std::string_view key, std::string_view plaintext,
                                  std::string_view associatedData) const override;
  std::optional<std::string> open(std::string_view key, std::string_view sealed,
                                  std::string_view associatedData) const override;
  std::optional<std::string> makeKey() const override;

 private:
  const std::shared_ptr<Logger> logger_;
};

}  // namespace platform::frameworks::qmx2commoncrypto
