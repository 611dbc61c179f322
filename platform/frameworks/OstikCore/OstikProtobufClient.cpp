/*
 * A wrapper that turns each request body into an envelope naming the product, sends it through the
 * wrapped exchanger, and unwraps the answer's envelope in the completion. Transport errors and
 * answers outside 200–299 go to the caller as they came. A 2xx answer the serializer cannot decode
 * is logged and becomes the error kMalformedAnswer in kErrorDomain.
 */
#include "platform/frameworks/OstikCore/OstikProtobufClient.h"

#include <utility>

namespace platform::frameworks::ostikcore {

OstikProtobufClient::OstikProtobufClient(std::shared_ptr<qmx2core::NetworkExchanging> networker,
                                         std::shared_ptr<const Serializing> serializer,
                                         OstikProduct product, std::shared_ptr<Logger> logger)
    : networker_(std::move(networker)),
      serializer_(std::move(serializer)),
      product_(std::move(product)),
      logger_(logger ? std::move(logger) : Logger::global()) {}

void OstikProtobufClient::exchange(qmx2core::ExchangeRequest request,
                                   std::shared_ptr<DispatchQueue> completionQueue,
                                   Completion completion) {
  request.body = serializer_->serialize(OstikEnvelope{product_, std::move(request.body)});
  networker_->exchange(
      std::move(request), std::move(completionQueue),
      [serializer = serializer_, logger = logger_,
       completion = std::move(completion)](Result<qmx2core::ExchangeResponse> answer) {
        // For example, a 503 with body "busy" reaches the caller as a successful Result with that
        // body, and nothing is decoded.
        if (!answer || answer.value().statusCode < 200 || answer.value().statusCode >= 300) {
          completion(std::move(answer));
          return;
        }
        qmx2core::ExchangeResponse response = answer.take();
        auto envelope = serializer->deserialize(response.body);
        if (!envelope) {
          logger->error("Malformed Ostik answer");
          completion(Error{kErrorDomain, kMalformedAnswer, "Malformed answer"});
          return;
        }
        // Only the body is replaced. The status and headers of the response stay, and the
        // answering envelope's product is discarded.
        response.body = std::move(envelope->message);
        completion(std::move(response));
      });
}

}  // namespace platform::frameworks::ostikcore
