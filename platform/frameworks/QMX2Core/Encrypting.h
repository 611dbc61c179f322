#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::frameworks::qmx2core {

// Authenticated encryption with a symmetric key. The sealed form carries everything
// open() needs besides the key and the associated data.
class Encrypting {
 public:
  static constexpr std::size_t kKeySize = 32;

  virtual ~Encrypting() = default;

  // Nothing when the key has the wrong size or the cipher fails.
  virtual std::optional<std::string> seal(std::string_view key, std::string_view plaintext,
                                          std::string_view associatedData) const = 0;
  // Nothing when `sealed` was not made by seal() with this key and associated data,
  // or was changed since.
  virtual std::optional<std::string> open(std::string_view key, std::string_view sealed,
                                          std::string_view associatedData) const = 0;
  // A new key of kKeySize random bytes; nothing when no random bytes are available.
  virtual std::optional<std::string> makeKey() const = 0;
};

}  // namespace platform::frameworks::qmx2core
