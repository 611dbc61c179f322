/*
 * Wraps a NetworkExchanging transport so that each request body is sealed with an application key
 * and each 2xx answer is opened with the same key. exchange looks the key up in the key store
 * under the chosen registration URL. If there is no key, registerThenSend first posts the
 * registrar's registration request, checks the issued key, stores it and then continues into send.
 * The asynchronous callbacks hold Parts itself, or copies of the pieces they need, so they can
 * finish after the client is gone.
 */
#include "platform/frameworks/QMX2Core/QMX2Client.h"

#include <utility>

namespace platform::frameworks::qmx2core {
namespace {

// Errors raised by this client itself all carry kErrorDomain; transport errors pass through with
// their own domain.
Error clientError(long code, std::string description) {
  return Error{QMX2Client::kErrorDomain, code, std::move(description)};
}

// Only 2xx counts as success: 200 and 299 pass, while 199 and 300 do not.
bool successful(long statusCode) { return statusCode >= 200 && statusCode < 300; }

constexpr long kUnauthorized = 401;

}  // namespace

// Shared with the requests in flight, which may outlive the client.
struct QMX2Client::Parts {
  ClientIdentity identity;
  std::shared_ptr<const Encrypting> encryptor;
  std::shared_ptr<KeyStoring> keyStore;
  std::shared_ptr<NetworkExchanging> networker;
  std::shared_ptr<const Registering> registrar;
  std::shared_ptr<Logger> logger;
  std::string registrationUrl;

  void send(const ClientKey& key, ExchangeRequest request,
            std::shared_ptr<DispatchQueue> completionQueue, Completion completion) const;
  void registerThenSend(ExchangeRequest request, std::shared_ptr<DispatchQueue> completionQueue,
                        Completion completion, std::shared_ptr<const Parts> self) const;
};

// The endpoint is chosen once here: test takes endpoints.test and any other value takes
// endpoints.production. That URL is both where registration is posted and the name the key is
// filed under.
QMX2Client::QMX2Client(RegistrationServer registrationServer, ClientIdentity identity,
                       std::shared_ptr<const Encrypting> encryptor,
                       std::shared_ptr<KeyStoring> keyStore,
                       std::shared_ptr<NetworkExchanging> networker,
                       std::shared_ptr<const Registering> registrar, std::shared_ptr<Logger> logger,
                       RegistrationEndpoints endpoints)
    : registrationServer_(registrationServer),
      parts_(std::make_shared<const Parts>(Parts{
          std::move(identity), std::move(encryptor), std::move(keyStore), std::move(networker),
          std::move(registrar), logger ? std::move(logger) : Logger::global(),
          registrationServer == RegistrationServer::test ? std::move(endpoints.test)
                                                         : std::move(endpoints.production)})) {}

void QMX2Client::exchange(ExchangeRequest request, std::shared_ptr<DispatchQueue> completionQueue,
                          Completion completion) {
  // The key is looked up on every call, so a key removed after a 401 is noticed on the next
  // exchange.
  if (auto key = parts_->keyStore->retrieveAppKey(parts_->registrationUrl)) {
    parts_->send(*key, std::move(request), std::move(completionQueue), std::move(completion));
    return;
  }
  // parts_ is passed as self so that the registration callback keeps Parts alive until it has
  // finished.
  parts_->registerThenSend(std::move(request), std::move(completionQueue), std::move(completion),
                           parts_);
}

void QMX2Client::Parts::registerThenSend(ExchangeRequest request,
                                         std::shared_ptr<DispatchQueue> completionQueue,
                                         Completion completion,
                                         std::shared_ptr<const Parts> self) const {
  ExchangeRequest registration{registrationUrl, registrar->registrationRequest(identity), {}};
  // This copy goes to the transport, while completionQueue itself stays captured for the follow-up
  // send.
  auto answerQueue = completionQueue;
  networker->exchange(
      std::move(registration), std::move(answerQueue),
      [self = std::move(self), request = std::move(request), completionQueue,
       completion = std::move(completion)](Result<ExchangeResponse> answer) mutable {
        // A transport failure goes straight to the caller, and no key is stored.
        if (!answer) {
          completion(answer.error());
          return;
        }
        const ExchangeResponse& response = answer.value();
        std::optional<ClientKey> key;
        if (successful(response.statusCode)) {
          key = self->registrar->keyFromRegistrationAnswer(response.body);
        }
        // A non-2xx answer, an answer the registrar cannot read and a key whose material is not
        // kKeySize long all end here, with the key store untouched.
        if (!key || key->material().size() != Encrypting::kKeySize) {
          self->logger->error("Registration with " + self->registrationUrl +
                              " failed with status " + std::to_string(response.statusCode));
          completion(clientError(kRegistrationFailed, "Registration failed"));
          return;
        }
        // The key is stored before the send, so later exchanges skip registration.
        self->keyStore->storeAppKey(*key, self->registrationUrl);
        self->send(*key, std::move(request), std::move(completionQueue), std::move(completion));
      });
}

void QMX2Client::Parts::send(const ClientKey& key, ExchangeRequest request,
                             std::shared_ptr<DispatchQueue> completionQueue,
                             Completion completion) const {
  // The request URL is the third argument of both seal and open, so the answer is opened with the
  // URL the request went to.
  auto sealed = encryptor->seal(key.material(), request.body, request.url);
  if (!sealed) {
    // The failure is reported asynchronously on the completion queue rather than from within
    // exchange.
    completionQueue->async([completion = std::move(completion)] {
      completion(clientError(kEncryptionFailed, "Encryption failed"));
    });
    return;
  }
  request.body = std::move(*sealed);
  request.headers["Content-Type"] = "application/octet-stream";
  request.headers[kInstallationHeader] = identity.installationIdentifier.uuidString();
  // The URL is copied because request is moved into the transport, but the URL is still needed to
  // open the answer.
  const std::string url = request.url;
  networker->exchange(
      std::move(request), std::move(completionQueue),
      [encryptor = encryptor, keyStore = keyStore, registrationUrl = registrationUrl, key, url,
       completion = std::move(completion)](Result<ExchangeResponse> answer) {
        if (!answer) {
          completion(answer.error());
          return;
        }
        ExchangeResponse response = answer.take();
        // A 401 drops the key and then, being non-2xx, is also handed back below as the response.
        if (response.statusCode == kUnauthorized) keyStore->removeAppKey(registrationUrl);
        // Non-2xx bodies are not opened: the caller gets the status, headers and body as received.
        if (!successful(response.statusCode)) {
          completion(std::move(response));
          return;
        }
        auto opened = encryptor->open(key.material(), response.body, url);
        if (!opened) {
          completion(clientError(kUndecryptableAnswer, "Answer could not be decrypted"));
          return;
        }
        response.body = std::move(*opened);
        completion(std::move(response));
      });
}

}  // namespace platform::frameworks::qmx2core
