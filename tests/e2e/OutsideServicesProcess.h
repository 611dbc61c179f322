#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/DaemonProcess.h"
#include "tests/e2e/ProgramProcess.h"

namespace e2e {

// vyr-outside-services for the product installed under a temporary root: the loopback
// stand-ins of the outside services, with the product pointed at them. Started as this
// process's user; ready once it wrote its ready file.
class OutsideServicesProcess {
 public:
  struct Options {
    // The remote configuration switches telemetry sending off.
    bool sendDisabled = false;
  };

  OutsideServicesProcess(const TemporaryRoot& root, Options options);
  OutsideServicesProcess(const OutsideServicesProcess&) = delete;
  OutsideServicesProcess& operator=(const OutsideServicesProcess&) = delete;

  // Whether the services listen and the product points at them.
  bool ready() const { return !addresses_.empty(); }
  // A service's address ("remote-configuration", "collector", "captive-portal",
  // "messaging"); empty for another name.
  std::string address(const std::string& service) const;

  // Every line served so far.
  std::string output() const { return process_->output(); }
  // How many lines served so far hold `text`.
  std::size_t count(std::string_view text) const;
  bool waitForOutput(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return process_->waitForOutput(text, limit);
  }
  // Ends it as the main job does, with SIGTERM, once: its exit status.
  int stop();

 private:
  std::unique_ptr<ProgramProcess> process_;
  std::map<std::string, std::string> addresses_;
  std::optional<int> exitStatus_;
};

}  // namespace e2e
