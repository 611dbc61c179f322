#pragma once

#include <memory>

#include "platform/frameworks/OstikCore/OstikProduct.h"
#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/runtime/Logger.h"

namespace platform::frameworks::ostikcore {

// Names the product in the Ostik headers of every request and passes it on unchanged
// otherwise.
// A null logger stands for the process-wide one.
class OstikHeaderClient final : public qmx2core::NetworkExchanging {
 public:
  static constexpr const char* kProductHeader = "Ostik-Product";
  static constexpr const char* kVersionHeader = "Ostik-Product-Version";

  OstikHeaderClient(std::shared_ptr<qmx2core::NetworkExchanging> networker, OstikProduct product,
                    std::shared_ptr<Logger> logger);

  void exchange(qmx2core::ExchangeRequest request, std::shared_ptr<DispatchQueue> completionQueue,
                Completion completion) override;

 private:
  const std::shared_ptr<qmx2core::NetworkExchanging> networker_;
  const OstikProduct product_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace platform::frameworks::ostikcore
