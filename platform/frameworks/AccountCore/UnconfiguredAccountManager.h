#pragma once

#include <memory>

#include "platform/frameworks/AccountCore/AccountBrand.h"
#include "platform/frameworks/AccountCore/AccountEnvironment.h"
#include "platform/frameworks/AccountCore/AccountManager.h"
#include "platform/frameworks/AccountCore/AccountSerializing.h"
#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::accountcore {

// The account manager of a build that has no account service to reach: every sign-in
// fails with serviceNotConfigured, answered on the manager's own queue, so callers see
// a clear error instead of a request that never ends. It is made like a manager that
// has one, with the message client and the serializer it would send through, and keeps
// them unused.
class UnconfiguredAccountManager final : public AccountManager {
 public:
  static constexpr const char* kQueueName = "AccountManager";

  UnconfiguredAccountManager(
      AccountBrand brand, AccountEnvironment environment,
      std::shared_ptr<frameworks::qmx2core::NetworkExchanging> networker = nullptr,
      std::shared_ptr<const AccountSerializing> serializer = nullptr,
      std::shared_ptr<DispatchQueue> queue = nullptr);

  AccountBrand brand() const { return brand_; }
  AccountEnvironment environment() const { return environment_; }
  const std::shared_ptr<frameworks::qmx2core::NetworkExchanging>& networker() const {
    return networker_;
  }
  const std::shared_ptr<const AccountSerializing>& serializer() const { return serializer_; }

  void signIn(const std::string& email, const std::string& password,
              const std::optional<std::string>& captchaId,
              const std::optional<std::string>& captchaText,
              const std::vector<std::string>& ticketTypesToGenerate, const Headers& headers,
              Completion completion) override;
  void signIn(const std::string& ticket, const std::optional<std::string>& ticketType,
              const std::vector<std::string>& ticketTypesToGenerate, const Headers& headers,
              Completion completion) override;

 private:
  void refuse(Completion completion);

  const AccountBrand brand_;
  const AccountEnvironment environment_;
  const std::shared_ptr<frameworks::qmx2core::NetworkExchanging> networker_;
  const std::shared_ptr<const AccountSerializing> serializer_;
  const std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace platform::accountcore
