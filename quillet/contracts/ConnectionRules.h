#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/Error.h"
#include "quillet/contracts/ConnectionRulesDelegate.h"

namespace quillet {

// Connects and disconnects on the user's behalf as the network, sleep and trust change.
class ConnectionRules {
 public:
  using Completion = std::function<void(const platform::OptionalError& error)>;

  virtual ~ConnectionRules() = default;

  virtual std::weak_ptr<ConnectionRulesDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<ConnectionRulesDelegate> delegate) = 0;

  // Connects by mode unless a rule says otherwise; call it only from the rules' own
  // queue "ConnectionRules". The completion may be empty.
  virtual void connect(std::int32_t reason, Completion completion) = 0;
};

}  // namespace quillet
