/*
 * Implements the manager that refuses every sign-in. Both signIn overloads ignore their arguments
 * and pass the completion to refuse. refuse posts a serviceNotConfigured error onto the manager's
 * queue, so the answer comes from the queue, not from the caller's thread. The constructor keeps
 * the brand, environment, networker and serializer only for the accessors; nothing here sends
 * through them.
 */
#include "platform/frameworks/AccountCore/UnconfiguredAccountManager.h"

#include <utility>

namespace platform::accountcore {

// With a null queue the manager makes its own, named kQueueName. A given queue is shared with
// whoever passed it.
UnconfiguredAccountManager::UnconfiguredAccountManager(
    AccountBrand brand, AccountEnvironment environment,
    std::shared_ptr<frameworks::qmx2core::NetworkExchanging> networker,
    std::shared_ptr<const AccountSerializing> serializer, std::shared_ptr<DispatchQueue> queue)
    : brand_(brand),
      environment_(environment),
      networker_(std::move(networker)),
      serializer_(std::move(serializer)),
      queue_(queue ? std::move(queue) : DispatchQueue::create(kQueueName)) {}

void UnconfiguredAccountManager::signIn(const std::string&, const std::string&,
                                        const std::optional<std::string>&,
                                        const std::optional<std::string>&,
                                        const std::vector<std::string>&, const Headers&,
                                        Completion completion) {
  refuse(std::move(completion));
}

void UnconfiguredAccountManager::signIn(const std::string&, const std::optional<std::string>&,
                                        const std::vector<std::string>&, const Headers&,
                                        Completion completion) {
  refuse(std::move(completion));
}

void UnconfiguredAccountManager::refuse(Completion completion) {
  // A null completion posts nothing.
  if (!completion) return;
  // The completion is moved into the task, so it is invoked once, on the queue.
  queue_->async([completion = std::move(completion)] {
    // An explicit text replaces the kind's default sentence.
    completion(AccountError(AccountError::Kind::serviceNotConfigured,
                            "No account service is configured in this build; sign-in is not "
                            "available."));
  });
}

}  // namespace platform::accountcore
