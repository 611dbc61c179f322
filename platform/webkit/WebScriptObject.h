#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/webkit/ScriptValue.h"

namespace platform::webkit {

// One call of a page script into a native object.
struct ScriptCall {
  // The address of the frame whose script made the call, so the object can check it.
  std::string frameUrl;
  // The script-visible method name.
  std::string method;
  std::vector<ScriptValue> arguments;
};

// A native object that page scripts see as a property of their window object.
class WebScriptObject {
 public:
  virtual ~WebScriptObject() = default;
  // The method's result (undefined for none); nothing when the method is hidden from
  // scripts or unknown, which the page sees as a missing method.
  virtual std::optional<ScriptValue> invokeScriptMethod(const ScriptCall& call) = 0;
};

}  // namespace platform::webkit
