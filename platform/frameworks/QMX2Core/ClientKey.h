#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::frameworks::qmx2core {

// A networking client's key for one server. The key material is opaque bytes; data()
// is the form a key store keeps and fromData() reads back.
class ClientKey {
 public:
  explicit ClientKey(std::string material) : material_(std::move(material)) {}

  const std::string& material() const { return material_; }

  // The serialized key: a format tag followed by the material.
  std::string data() const;
  // The key held in `data`; nothing when `data` is not a serialized key.
  static std::optional<ClientKey> fromData(std::string_view data);

  bool operator==(const ClientKey&) const = default;

 private:
  std::string material_;
};

}  // namespace platform::frameworks::qmx2core
