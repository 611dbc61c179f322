#pragma once

#include <memory>

#include "platform/frameworks/QMX2Core/Registering.h"
#include "platform/runtime/Logger.h"

namespace platform::frameworks::qmx2wire {

// The registration messages as JSON. The request names the client:
//   {"hardwareIdentifier": "<UUID>", "installationIdentifier": "<UUID>",
//    "product": "<bundle id>", "version": "<version>"}
// and the server answers {"applicationKey": "<hexadecimal key>"}.
class WireRegistrar final : public qmx2core::Registering {
 public:
  explicit WireRegistrar(std::shared_ptr<Logger> logger = nullptr);

  std::string registrationRequest(const qmx2core::ClientIdentity& identity) const override;
  std::optional<qmx2core::ClientKey> keyFromRegistrationAnswer(
      std::string_view answer) const override;

 private:
  const std::shared_ptr<Logger> logger_;
};

}  // namespace platform::frameworks::qmx2wire
