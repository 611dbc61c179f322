#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/PropertyValue.h"
#include "platform/xpc/Connection.h"
#include "quillet/testing/FakeHelperAppProtocol.h"

namespace quillet::testing {

// Whether the agent would take a request of the main application: one it serves, with
// arguments of the kinds it reads. The agent drops any other request unanswered and
// tells only its own log, so a person typing requests learns of a mistake here instead.
// The agent's own table of requests decides, handing them to a recorder.
class RequestCheck {
 public:
  RequestCheck();

  // Nothing when the agent would take the request; else what is wrong with it, in words.
  std::optional<std::string> problem(const std::string& method,
                                     const platform::PropertyValue::Array& arguments) const;

 private:
  const std::shared_ptr<FakeHelperAppProtocol> recorder_;
  const platform::xpc::Connection::ExportedObject requests_;
};

}  // namespace quillet::testing
