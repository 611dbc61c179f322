/*
 * A fake AccountSignInService for tests. Every call is recorded in `recorder`. Each operation that
 * takes a completion has its own ScriptedCompletion, and getters answer from public fields that
 * tests set directly.
 */
#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OperationQueue.h"
#include "quillet/contracts/AccountSignInService.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording account sign-in. Records every call in `recorder`; completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread.
class FakeAccountSignInService final : public AccountSignInService {
 public:
  // A null queue makes answers run inline on the answering thread.
  explicit FakeAccountSignInService(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void signInWithAccountEmail(const std::string& email, const std::string& password,
                              const std::optional<std::string>& captchaId,
                              const std::optional<std::string>& captchaText,
                              Completion completion) override;
  void signInWithAccountEmail(const std::string& email, const std::string& password,
                              const std::optional<std::string>& captchaId,
                              const std::optional<std::string>& captchaText, const Headers& headers,
                              Completion completion) override;
  void signInWithAccountLoginTicket(const std::string& ticket, Completion completion) override;
  void saveAccountLoginTickets(const std::vector<platform::accountcore::KoTicket>& tickets,
                               const platform::accountcore::KoAccount& account,
                               Completion completion) override;
  std::optional<platform::accountcore::KoAccount> account() const override;
  void setAccount(const std::optional<platform::accountcore::KoAccount>& account) override;
  std::optional<std::string> accountPrimaryEmail() const override;
  platform::PropertyValue::Dictionary accountHeaders() const override;
  platform::OperationQueue& queue() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  // Each scripted answer is built from `recorder`, so `recorder` must stay declared above these
  // members; members initialize in declaration order.
  ScriptedCompletion<Completion> signInWithAccountEmailPasswordCaptchaIdCaptchaTextAnswer{recorder};
  ScriptedCompletion<Completion> signInWithAccountEmailPasswordCaptchaIdCaptchaTextHeadersAnswer{
      recorder};
  ScriptedCompletion<Completion> signInWithAccountLoginTicketAnswer{recorder};
  ScriptedCompletion<Completion> saveAccountLoginTicketsAnswer{recorder};
  // What the getters answer.
  std::optional<platform::accountcore::KoAccount> accountValue{};
  std::optional<std::string> accountPrimaryEmailValue{};
  platform::PropertyValue::Dictionary accountHeadersValue{};

 private:
  // One named operation queue per fake, created with the object and returned by queue().
  const std::shared_ptr<platform::OperationQueue> queue_ =
      platform::OperationQueue::create("FakeAccountSignInService");
};

}  // namespace quillet::testing
