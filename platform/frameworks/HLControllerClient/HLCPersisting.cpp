/*
 * Adapts a user-defaults suite to HLCPersisting: strings are read and written under their key, and
 * an absent value removes the key rather than storing anything.
 */
#include "platform/frameworks/HLControllerClient/HLCPersisting.h"

#include <utility>

namespace platform::frameworks::hlc {
namespace {

class UserDefaultsPersisting final : public HLCPersisting {
 public:
  explicit UserDefaultsPersisting(std::shared_ptr<UserDefaults> defaults)
      : defaults_(std::move(defaults)) {}

  std::optional<std::string> persistedString(const std::string& key) const override {
    return defaults_->stringForKey(key);
  }
  OptionalError persistString(const std::optional<std::string>& value,
                              const std::string& key) override {
    // Whatever error the suite returns, if any, goes back to the caller as it is.
    return value ? defaults_->setObject(*value, key) : defaults_->removeObjectForKey(key);
  }

 private:
  const std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace

std::shared_ptr<HLCPersisting> HLCPersisting::userDefaults(std::shared_ptr<UserDefaults> defaults) {
  // Without a suite there is nothing to adapt, so the caller gets a null pointer and must check
  // for it.
  if (!defaults) return nullptr;
  return std::make_shared<UserDefaultsPersisting>(std::move(defaults));
}

}  // namespace platform::frameworks::hlc
