#pragma once

#include <optional>
#include <string>

namespace quillet {

// Receives the daemon's content notifications, with their URL parameters (nothing
// when the notification carries none).
class ServiceProxyNotificationProtocol {
 public:
  virtual ~ServiceProxyNotificationProtocol() = default;
  virtual void georestrictedContentTrigger(const std::optional<std::string>& urlParameters) = 0;
  virtual void sensitiveContentTrigger(const std::optional<std::string>& urlParameters) = 0;
};

}  // namespace quillet
