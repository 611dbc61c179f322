/*
 * Checks a typed request by running it through the exported protocol table, with a recording fake
 * behind it. A method missing from the table is rejected at once. A method that is present passes
 * only if its handler recorded a new call, since a handler that cannot read its arguments records
 * nothing.
 */
#include "quillet/xpc/tests/support/RequestCheck.h"

#include "quillet/xpc/HelperAppProtocolExport.h"

namespace quillet::testing {

RequestCheck::RequestCheck()
    : recorder_(std::make_shared<FakeHelperAppProtocol>()),
      requests_(exportHelperAppProtocol(recorder_)) {}

std::optional<std::string> RequestCheck::problem(
    const std::string& method, const platform::PropertyValue::Array& arguments) const {
  const auto request = requests_.find(method);
  if (request == requests_.end()) {
    return "not sent: the agent has no request \"" + method +
           "\" (a request is named with its colons and followed by its arguments, e.g. "
           "\"connectToOptimalWithReason: 129\")";
  }
  const auto before = recorder_->recorder.calls().size();
  // With a null reply handler nothing is answered, so the change in the recorder's call count is
  // the only sign that the handler ran.
  request->second(platform::PropertyValue(arguments), nullptr);
  if (recorder_->recorder.calls().size() > before) return std::nullopt;
  return "not sent: the arguments given do not fit \"" + method +
         "\" (missing, or of another kind); the agent would drop it without an answer";
}

}  // namespace quillet::testing
