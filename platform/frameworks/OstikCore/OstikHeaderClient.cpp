/*
 * A wrapper around another exchanger. It writes the product code and version into two request
 * headers, then hands the request, queue and completion to the wrapped exchanger; the answer comes
 * back untouched. A null logger is replaced with Logger::global().
 */
#include "platform/frameworks/OstikCore/OstikHeaderClient.h"

#include <utility>

namespace platform::frameworks::ostikcore {

OstikHeaderClient::OstikHeaderClient(std::shared_ptr<qmx2core::NetworkExchanging> networker,
                                     OstikProduct product, std::shared_ptr<Logger> logger)
    : networker_(std::move(networker)),
      product_(std::move(product)),
      logger_(logger ? std::move(logger) : Logger::global()) {}

void OstikHeaderClient::exchange(qmx2core::ExchangeRequest request,
                                 std::shared_ptr<DispatchQueue> completionQueue,
                                 Completion completion) {
  // operator[] overwrites a header of the same name that is already on the request. All other
  // headers, such as Accept, stay.
  request.headers[kProductHeader] = product_.code;
  request.headers[kVersionHeader] = product_.version;
  networker_->exchange(std::move(request), std::move(completionQueue), std::move(completion));
}

}  // namespace platform::frameworks::ostikcore
