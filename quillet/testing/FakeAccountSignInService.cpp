/*
 * Records each sign-in operation under its own name, with its arguments converted by
 * recordedValue, then hands the completion to the ScriptedCompletion member for that operation, so
 * the test decides when and how it is answered. Getters return the public value fields without
 * recording. setAccount both records and stores, so a later account() returns what was set. The
 * dispatch queue given at construction only affects where answers run; queue() returns a separate
 * operation queue owned by the fake.
 */
#include "quillet/testing/FakeAccountSignInService.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// With no queue, answers run on the thread that answers.
FakeAccountSignInService::FakeAccountSignInService(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// Recorded with four arguments. The overload below uses a name ending in headers:completion: and
// adds the headers as a fifth, so a test can tell the two apart with calls(name).
void FakeAccountSignInService::signInWithAccountEmail(const std::string& email,
                                                      const std::string& password,
                                                      const std::optional<std::string>& captchaId,
                                                      const std::optional<std::string>& captchaText,
                                                      Completion completion) {
  recorder.record("signInWithAccountEmail:password:captchaId:captchaText:completion:",
                  {recordedValue(email), recordedValue(password), recordedValue(captchaId),
                   recordedValue(captchaText)});
  signInWithAccountEmailPasswordCaptchaIdCaptchaTextAnswer.handle(std::move(completion));
}

void FakeAccountSignInService::signInWithAccountEmail(const std::string& email,
                                                      const std::string& password,
                                                      const std::optional<std::string>& captchaId,
                                                      const std::optional<std::string>& captchaText,
                                                      const Headers& headers,
                                                      Completion completion) {
  recorder.record("signInWithAccountEmail:password:captchaId:captchaText:headers:completion:",
                  {recordedValue(email), recordedValue(password), recordedValue(captchaId),
                   recordedValue(captchaText), recordedValue(headers)});
  signInWithAccountEmailPasswordCaptchaIdCaptchaTextHeadersAnswer.handle(std::move(completion));
}

void FakeAccountSignInService::signInWithAccountLoginTicket(const std::string& ticket,
                                                            Completion completion) {
  recorder.record("signInWithAccountLoginTicket", {recordedValue(ticket)});
  // Each operation has its own scripted answer, so answering one operation never completes
  // another.
  signInWithAccountLoginTicketAnswer.handle(std::move(completion));
}

void FakeAccountSignInService::saveAccountLoginTickets(
    const std::vector<platform::accountcore::KoTicket>& tickets,
    const platform::accountcore::KoAccount& account, Completion completion) {
  recorder.record("saveAccountLoginTickets", {recordedValue(tickets), recordedValue(account)});
  saveAccountLoginTicketsAnswer.handle(std::move(completion));
}

// Not recorded; this is a const read of accountValue.
std::optional<platform::accountcore::KoAccount> FakeAccountSignInService::account() const {
  return accountValue;
}

void FakeAccountSignInService::setAccount(
    const std::optional<platform::accountcore::KoAccount>& account) {
  recorder.record("setAccount", {recordedValue(account)});
  // Stored after recording, so account() reflects the change once this returns.
  accountValue = account;
}

std::optional<std::string> FakeAccountSignInService::accountPrimaryEmail() const {
  return accountPrimaryEmailValue;
}

platform::PropertyValue::Dictionary FakeAccountSignInService::accountHeaders() const {
  return accountHeadersValue;
}

// A plain reference to the fake's own operation queue, which lives as long as the fake.
platform::OperationQueue& FakeAccountSignInService::queue() { return *queue_; }

}  // namespace quillet::testing
