/*
 * Implements the scripted test manager. script queues results first in, first out. Each sign-in,
 * from either overload, becomes a Request that handle logs and pairs with the oldest scripted
 * result. One mutex guards both the log and the script, so a test may script and sign in from
 * different threads. The completion runs on the calling thread after the lock is released.
 */
#include "platform/frameworks/AccountCore/testing/ScriptedAccountManager.h"

#include <utility>

namespace platform::accountcore::testing {

void ScriptedAccountManager::script(SignInResult result) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(result));
}

// Returns a copy taken under the lock, so the caller can read it while further sign-ins arrive.
std::vector<ScriptedAccountManager::Request> ScriptedAccountManager::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedAccountManager::signIn(const std::string& email, const std::string& password,
                                    const std::optional<std::string>& captchaId,
                                    const std::optional<std::string>& captchaText,
                                    const std::vector<std::string>& ticketTypesToGenerate,
                                    const Headers& headers, Completion completion) {
  // Only the e-mail fields are set and the ticket fields stay nullopt, which lets a test tell
  // which overload was called.
  handle(Request{.email = email,
                 .password = password,
                 .captchaId = captchaId,
                 .captchaText = captchaText,
                 .ticketTypesToGenerate = ticketTypesToGenerate,
                 .headers = headers},
         std::move(completion));
}

void ScriptedAccountManager::signIn(const std::string& ticket,
                                    const std::optional<std::string>& ticketType,
                                    const std::vector<std::string>& ticketTypesToGenerate,
                                    const Headers& headers, Completion completion) {
  // Ticket fields only; email, password and the captcha parts stay nullopt.
  handle(Request{.ticket = ticket,
                 .ticketType = ticketType,
                 .ticketTypesToGenerate = ticketTypesToGenerate,
                 .headers = headers},
         std::move(completion));
}

void ScriptedAccountManager::handle(Request request, Completion completion) {
  std::optional<SignInResult> answer;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    // The request is logged even when no result is scripted; the completion is then dropped
    // without being called.
    if (script_.empty()) return;
    answer = std::move(script_.front());
    script_.pop_front();
  }
  // Called outside the lock, so a completion that scripts or signs in again does not deadlock on
  // the non-recursive mutex. A null completion still uses up the scripted result.
  if (completion) completion(std::move(*answer));
}

}  // namespace platform::accountcore::testing
