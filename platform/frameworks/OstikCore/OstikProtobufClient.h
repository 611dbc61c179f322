#pragma once

#include <memory>

#include "platform/frameworks/OstikCore/OstikProduct.h"
#include "platform/frameworks/OstikCore/Serializing.h"
#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/runtime/Logger.h"

namespace platform::frameworks::ostikcore {

// Sends each request's bytes as an Ostik message in an envelope naming the product, and
// hands back the message of the answer's envelope. Answers other than 2xx are handed on
// as they came.
// A null logger stands for the process-wide one.
class OstikProtobufClient final : public qmx2core::NetworkExchanging {
 public:
  static constexpr const char* kErrorDomain = "OstikCore";
  static constexpr long kMalformedAnswer = 1;

  OstikProtobufClient(std::shared_ptr<qmx2core::NetworkExchanging> networker,
                      std::shared_ptr<const Serializing> serializer, OstikProduct product,
                      std::shared_ptr<Logger> logger);

  void exchange(qmx2core::ExchangeRequest request, std::shared_ptr<DispatchQueue> completionQueue,
                Completion completion) override;

 private:
  const std::shared_ptr<qmx2core::NetworkExchanging> networker_;
  const std::shared_ptr<const Serializing> serializer_;
  const OstikProduct product_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace platform::frameworks::ostikcore
