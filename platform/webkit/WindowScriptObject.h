#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/webkit/WebScriptObject.h"

namespace platform::webkit {

// The global window object of one frame's scripts: the native objects set on it as
// named properties. Main thread only.
class WindowScriptObject {
 public:
  void setValue(const std::string& key, std::shared_ptr<WebScriptObject> object) {
    properties_[key] = std::move(object);
  }
  std::shared_ptr<WebScriptObject> valueForKey(const std::string& key) const {
    const auto found = properties_.find(key);
    return found == properties_.end() ? nullptr : found->second;
  }
  // A new page starts with a fresh window object.
  void clear() { properties_.clear(); }

 private:
  std::map<std::string, std::shared_ptr<WebScriptObject>> properties_;
};

}  // namespace platform::webkit
