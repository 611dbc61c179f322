#pragma once

namespace quillet {

// What the connection rules ask of the application.
class ConnectionRulesDelegate {
 public:
  virtual ~ConnectionRulesDelegate() = default;

  virtual void openPreferences() = 0;
};

}  // namespace quillet
