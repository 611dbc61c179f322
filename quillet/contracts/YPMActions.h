#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillet {

// What a messaging page may ask of the agent (exported to the page as "halcyraUI").
class YPMActions {
 public:
  using CloseWindowHandler = std::function<void()>;
  // Sizes the page's window to its content and shows it; the result goes to the page.
  using OrderFrontHandler = std::function<std::int64_t(double width, double height)>;

  virtual ~YPMActions() = default;

  virtual void closeWindow() = 0;
  // Connects with reason 131.
  virtual void connect() = 0;
  // "Error, url not available" when no address handler is installed.
  virtual std::string currentUrl() const = 0;
  virtual void disableGeorestrictedToaster() = 0;
  virtual void disableSensitiveToaster() = 0;
  virtual bool isMenubarIconVisible() const = 0;
  virtual void loginAccount() = 0;
  virtual void orderFrontMainWindow() = 0;
  virtual void openPreferences() = 0;
  virtual void openPreferencesWithHash(std::string hash) = 0;
  virtual void trustSSIDs() = 0;
  virtual void navigateInProgram(std::string url) = 0;
  // Only web addresses reach the browser.
  virtual void navigateInBrowser(std::string url) = 0;
  virtual void openToaster(std::string url) = 0;
  // Opens the toaster no earlier than `forceDisplayAfter` (whole seconds since 1970).
  virtual void openToaster(std::string url, std::int64_t forceDisplayAfter) = 0;
  virtual void openNag(std::string url) = 0;

  virtual void setCloseWindowHandler(CloseWindowHandler handler) = 0;
  virtual void setOrderFrontHandler(OrderFrontHandler handler) = 0;
};

}  // namespace quillet
