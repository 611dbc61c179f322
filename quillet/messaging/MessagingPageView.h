#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/webkit/WebScriptObject.h"

namespace quillet::messaging {

// What the messaging timeline needs of the web view host that shows its hidden pages.
// Main thread only.
class MessagingPageView {
 public:
  using ExportedObjects = std::map<std::string, std::shared_ptr<platform::webkit::WebScriptObject>>;

  virtual ~MessagingPageView() = default;

  // Loads `url` unless a load is pending (then the address is dropped).
  virtual void openUrl(std::string url) = 0;
  // The address being loaded or last loaded.
  virtual std::optional<std::string> url() const = 0;
  // Called each time a page has loaded with content.
  virtual void setOnLoad(std::function<void()> handler) = 0;
  virtual void clearOnError() = 0;
  virtual void setExportedObjects(ExportedObjects objects) = 0;
  virtual void setLogDebug(bool on) = 0;
};

}  // namespace quillet::messaging
