#pragma once

#include <memory>

#include "platform/frameworks/OstikCore/Serializing.h"
#include "platform/runtime/Logger.h"

namespace platform::frameworks::ostikwire {

// The envelope as a version byte followed by three length-prefixed fields (product
// code, product version, message), each length four bytes, most significant first.
class OstikSerializer final : public ostikcore::Serializing {
 public:
  static constexpr char kVersion = 1;

  explicit OstikSerializer(std::shared_ptr<Logger> logger = nullptr);

  std::string serialize(const ostikcore::OstikEnvelope& envelope) const override;
  std::optional<ostikcore::OstikEnvelope> deserialize(std::string_view bytes) const override;

 private:
  const std::shared_ptr<Logger> logger_;
};

}  // namespace platform::frameworks::ostikwire
