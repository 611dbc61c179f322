#include "platform/frameworks/Herrik2/Configuration.h"

namespace platform::herrik2 {

std::optional<Configuration> Configuration::create(Environment environment, Description description,
                                                   std::string address) {
  const bool web = address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0;
  if (!web) return std::nullopt;
  return Configuration(environment, std::move(description), std::move(address));
}

}  // namespace platform::herrik2
