#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "quillet/contracts/ToasterWindowController.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// A toaster that shows whatever it was last asked to open until it is closed; the
// handler of the latest openUrl is kept for the test to answer.
class FakeToasterWindowController : public ToasterWindowController {
 public:
  FakeToasterWindowController() = default;

  void setFullScreenApplication(std::optional<std::string> name);
  Handler latestHandler() const;

  bool instantiated() const override;
  void openUrl(Url url) override;
  void openUrl(Url url, Handler handler) override;
  void openUrl(Url url, std::int32_t retryTimeout, Handler handler) override;
  void close() override;
  std::optional<Url> url() const override;
  bool isMenubarIconVisible() const override;
  std::optional<std::string> detectFullScreenMode() const override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  mutable std::mutex mutex_;
  bool instantiated_ = false;
  std::optional<Url> url_;
  Handler handler_;
  std::optional<std::string> fullScreenApplication_;
};

}  // namespace quillet::testing
