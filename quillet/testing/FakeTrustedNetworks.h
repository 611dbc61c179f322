#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/TrustedNetworks.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Recording trusted networks that keep the set like the real ones: add and set
// assign ssids() (observers hear of it) and get() reads it.
class FakeTrustedNetworks final : public TrustedNetworks {
 public:
  explicit FakeTrustedNetworks(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  std::set<std::string> get() const override;
  void add(const std::set<std::string>& ssids) override;
  void set(const std::set<std::string>& ssids) override;
  Observable<std::set<std::string>>& ssids() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  Observable<std::set<std::string>> ssids_{std::set<std::string>{}};
};

}  // namespace quillet::testing
