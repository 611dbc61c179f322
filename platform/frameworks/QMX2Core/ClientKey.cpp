#include "platform/frameworks/QMX2Core/ClientKey.h"

namespace platform::frameworks::qmx2core {
namespace {

// Names the format and its version, so data of any other kind never reads as a key.
constexpr std::string_view kFormatTag{"QCK\x01", 4};

}  // namespace

std::string ClientKey::data() const {
  std::string data(kFormatTag);
  data += material_;
  return data;
}

std::optional<ClientKey> ClientKey::fromData(std::string_view data) {
  if (!data.starts_with(kFormatTag)) return std::nullopt;
  data.remove_prefix(kFormatTag.size());
  return ClientKey(std::string(data));
}

}  // namespace platform::frameworks::qmx2core
