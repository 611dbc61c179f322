/*
 * Drives QMX2Client against an in-memory key store and a fake backend that both registers clients
 * and serves sealed calls, with the real encryptor and registrar. Answers are queued on a driven
 * queue and run only when the test drains it, so one send covers registration, the sealed call and
 * every callback. The tests check what went on the wire, what the key store ends up holding, and
 * how 401s and unusable registration answers are handled.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/QMX2CommonCrypto/CommonCryptoEncryptor.h"
#include "platform/frameworks/QMX2Core/QMX2Client.h"
#include "platform/frameworks/QMX2Wire/WireRegistrar.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/RecordingLogger.h"

namespace platform::frameworks::qmx2core {
namespace {

// Root and app keys live in separate public maps keyed by server, so tests can inspect them
// directly.
class MemoryKeyStore final : public KeyStoring {
 public:
  std::optional<ClientKey> retrieveRootKey(const std::string& server) const override {
    return find(root, server);
  }
  void storeRootKey(const ClientKey& key, const std::string& server) override {
    root.insert_or_assign(server, key);
  }
  void removeRootKey(const std::string& server) override { root.erase(server); }
  std::optional<ClientKey> retrieveAppKey(const std::string& server) const override {
    return find(app, server);
  }
  void storeAppKey(const ClientKey& key, const std::string& server) override {
    app.insert_or_assign(server, key);
  }
  void removeAppKey(const std::string& server) override { app.erase(server); }

  std::map<std::string, ClientKey> root;
  std::map<std::string, ClientKey> app;

 private:
  static std::optional<ClientKey> find(const std::map<std::string, ClientKey>& keys,
                                       const std::string& server) {
    const auto found = keys.find(server);
    return found == keys.end() ? std::nullopt : std::optional<ClientKey>(found->second);
  }
};

// A registration server and a service in one: issues a key per registration and
// answers each sealed request with its plaintext reversed, sealed again.
class FakeBackend final : public NetworkExchanging {
 public:
  // Records each request first, then delivers the answer through the given queue and never inline.
  void exchange(ExchangeRequest request, std::shared_ptr<DispatchQueue> queue,
                Completion completion) override {
    requests.push_back(request);
    Result<ExchangeResponse> answer = respond(request);
    queue->async([answer = std::move(answer), completion = std::move(completion)]() mutable {
      completion(std::move(answer));
    });
  }

  std::vector<ExchangeRequest> requests;
  // Changing this key makes later calls fail to open until the client registers again and learns
  // the new key.
  std::string issuedKey = std::string(32, 'k');
  // When set, every non-registration request gets this status with an unsealed body.
  std::optional<long> forcedStatus;
  // Empty means the well-formed answer carrying issuedKey in lowercase hex; any other value is
  // sent back verbatim.
  std::string registrationAnswer;

 private:
  Result<ExchangeResponse> respond(const ExchangeRequest& request) {
    const qmx2commoncrypto::CommonCryptoEncryptor crypto;
    // Both default endpoints end in /register, while the service URL used by send does not.
    if (request.url.ends_with("/register")) {
      const std::string body = registrationAnswer.empty()
                                   ? R"({"applicationKey":")" + hexLower(issuedKey) + "\"}"
                                   : registrationAnswer;
      return ExchangeResponse{200, {}, body};
    }
    if (forcedStatus) return ExchangeResponse{*forcedStatus, {}, "plain failure"};
    auto plaintext = crypto.open(issuedKey, request.body, request.url);
    // A body sealed with any key other than issuedKey, or for another URL, gets a 400.
    if (!plaintext) return ExchangeResponse{400, {}, {}};
    std::string reversed(plaintext->rbegin(), plaintext->rend());
    return ExchangeResponse{200, {}, *crypto.seal(issuedKey, reversed, request.url)};
  }
};

class QMX2ClientTest : public ::testing::Test {
 protected:
  // Every client made here shares the fixture's key store, backend, logger and queue.
  QMX2Client makeClient(RegistrationServer server) {
    return QMX2Client(server, identity_,
                      std::make_shared<qmx2commoncrypto::CommonCryptoEncryptor>(), keyStore_,
                      backend_, std::make_shared<qmx2wire::WireRegistrar>(), logger_);
  }

  // Draining runs the chained callbacks to the end. If the completion never ran, a test-domain
  // error with code -1 comes back instead.
  Result<ExchangeResponse> send(QMX2Client& client, std::string body) {
    std::optional<Result<ExchangeResponse>> result;
    client.exchange({"https://service.example/call", std::move(body), {}}, queue_,
                    [&](Result<ExchangeResponse> answer) { result = std::move(answer); });
    queue_->drain();
    if (!result) return Error{"test", -1, "no completion"};
    return std::move(*result);
  }

  const ClientIdentity identity_{Uuid(Uuid::Bytes{1}), Uuid(Uuid::Bytes{2}), "com.example.agent",
                                 "4.1.77"};
  std::shared_ptr<MemoryKeyStore> keyStore_ = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::createDriven("test");
};

TEST_F(QMX2ClientTest, RegistersOnceThenSendsEveryRequestSealed) {
  QMX2Client client = makeClient(RegistrationServer::production);
  for (int i = 0; i < 2; ++i) {
    auto answer = send(client, "hello");
    ASSERT_TRUE(answer.ok()) << answer.error().fullDescription();
    EXPECT_EQ(answer.value().body, "olleh");
  }
  // One registration plus two calls: the second send reused the stored key.
  ASSERT_EQ(backend_->requests.size(), 3u);
  const ExchangeRequest& registration = backend_->requests[0];
  EXPECT_EQ(registration.url, RegistrationEndpoints{}.production);
  EXPECT_NE(registration.body.find("\"product\":\"com.example.agent\""), std::string::npos);
  EXPECT_NE(registration.body.find("\"version\":\"4.1.77\""), std::string::npos);
  const ExchangeRequest& call = backend_->requests[1];
  // The plaintext must not appear in the sealed body.
  EXPECT_EQ(call.body.find("hello"), std::string::npos);
  EXPECT_EQ(call.headers.at(QMX2Client::kInstallationHeader),
            identity_.installationIdentifier.uuidString());
  EXPECT_EQ(keyStore_->app.at(RegistrationEndpoints{}.production), ClientKey(backend_->issuedKey));
}

TEST_F(QMX2ClientTest, TheTestServerKeepsItsOwnRegistration) {
  QMX2Client production = makeClient(RegistrationServer::production);
  QMX2Client test = makeClient(RegistrationServer::test);
  ASSERT_TRUE(send(production, "a").ok());
  ASSERT_TRUE(send(test, "b").ok());
  // requests[0] and requests[1] are the production registration and call, so requests[2] must be
  // the test server's own registration.
  EXPECT_EQ(backend_->requests[2].url, RegistrationEndpoints{}.test);
  // There is one key per registration URL.
  EXPECT_EQ(keyStore_->app.size(), 2u);
}

TEST_F(QMX2ClientTest, AForgottenRegistrationIsRenewedOnTheNextRequest) {
  QMX2Client client = makeClient(RegistrationServer::production);
  ASSERT_TRUE(send(client, "a").ok());
  backend_->forcedStatus = 401;
  auto refused = send(client, "b");
  ASSERT_TRUE(refused.ok());
  // The 401 arrives as an ordinary response with its unopened body, not as an error.
  EXPECT_EQ(refused.value().statusCode, 401);
  EXPECT_EQ(refused.value().body, "plain failure");
  EXPECT_TRUE(keyStore_->app.empty());

  backend_->forcedStatus.reset();
  // The backend now opens only bodies sealed with the new key, so the reversed answer below shows
  // that the client registered again.
  backend_->issuedKey = std::string(32, 'n');
  auto renewed = send(client, "cd");
  ASSERT_TRUE(renewed.ok());
  EXPECT_EQ(renewed.value().body, "dc");
}

TEST_F(QMX2ClientTest, UnusableRegistrationAnswersFailTheRequestWithoutAKey) {
  for (const std::string answer : {"not json", R"({"applicationKey": 5})",
                                   R"({"applicationKey":"zz"})", R"({"applicationKey":"00ff"})"}) {
    SCOPED_TRACE(answer);
    backend_->registrationAnswer = answer;
    // A fresh client is made for each case, and the shared key store must stay empty each time.
    QMX2Client client = makeClient(RegistrationServer::production);
    auto result = send(client, "a");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, QMX2Client::kErrorDomain);
    // Whether the registrar rejects the answer or the key fails the size check, the outcome is the
    // same code.
    EXPECT_EQ(result.error().code, QMX2Client::kRegistrationFailed);
    EXPECT_TRUE(keyStore_->app.empty());
  }
}

}  // namespace
}  // namespace platform::frameworks::qmx2core
