#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::webkit {

class ScriptFunction;

// A value that crosses between a page's scripts and native code: undefined, a
// Boolean, a number, a string or a function of the page.
using ScriptValue =
    std::variant<std::monostate, bool, double, std::string, std::shared_ptr<ScriptFunction>>;

// A function of the page, held by native code so it can be called later. Calls are
// made on the main queue.
class ScriptFunction {
 public:
  virtual ~ScriptFunction() = default;
  // Calls the function with no receiver object.
  virtual void call(const std::vector<ScriptValue>& arguments) = 0;
};

}  // namespace platform::webkit
