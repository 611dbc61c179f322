#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/AccountCore/AccountManager.h"

namespace platform::accountcore::testing {

// An account manager for tests: records every sign-in and answers it with the next
// scripted result on the calling thread; with nothing scripted it never answers.
class ScriptedAccountManager final : public AccountManager {
 public:
  struct Request {
    // E-mail sign-in.
    std::optional<std::string> email{};
    std::optional<std::string> password{};
    std::optional<std::string> captchaId{};
    std::optional<std::string> captchaText{};
    // Ticket sign-in.
    std::optional<std::string> ticket{};
    std::optional<std::string> ticketType{};
    std::vector<std::string> ticketTypesToGenerate{};
    Headers headers{};
  };

  // Answers the next sign-in that arrives.
  void script(SignInResult result);
  std::vector<Request> requests() const;

  void signIn(const std::string& email, const std::string& password,
              const std::optional<std::string>& captchaId,
              const std::optional<std::string>& captchaText,
              const std::vector<std::string>& ticketTypesToGenerate, const Headers& headers,
              Completion completion) override;
  void signIn(const std::string& ticket, const std::optional<std::string>& ticketType,
              const std::vector<std::string>& ticketTypesToGenerate, const Headers& headers,
              Completion completion) override;

 private:
  void handle(Request request, Completion completion);

  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::deque<SignInResult> script_;
};

}  // namespace platform::accountcore::testing
