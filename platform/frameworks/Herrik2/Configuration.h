#pragma once

#include <optional>
#include <string>

#include "platform/frameworks/Herrik2/Description.h"

namespace platform::herrik2 {

enum class Environment { test, stage, production, preview };

// Where and as what the manager asks for its configuration.
class Configuration {
 public:
  // Fails when `address` is not an http or https address: each environment's address is a
  // deployment setting.
  static std::optional<Configuration> create(Environment environment, Description description,
                                             std::string address);

  Environment environment() const { return environment_; }
  const Description& description() const { return description_; }
  const std::string& address() const { return address_; }

 private:
  Configuration(Environment environment, Description description, std::string address)
      : environment_(environment),
        description_(std::move(description)),
        address_(std::move(address)) {}

  Environment environment_;
  Description description_;
  std::string address_;
};

}  // namespace platform::herrik2
