#pragma once

#include <memory>
#include <string>

#include "platform/frameworks/QMX2Core/ClientIdentity.h"
#include "platform/frameworks/QMX2Core/Encrypting.h"
#include "platform/frameworks/QMX2Core/KeyStoring.h"
#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/frameworks/QMX2Core/Registering.h"
#include "platform/runtime/Logger.h"

namespace platform::frameworks::qmx2core {

enum class RegistrationServer { production = 0, test = 1 };

// Where each registration server answers. Deployment values: the defaults name hosts
// that never resolve, so an unconfigured client fails instead of reaching a stranger.
struct RegistrationEndpoints {
  std::string production = "https://registration.qmx2.invalid/register";
  std::string test = "https://registration-test.qmx2.invalid/register";
};

// A client that registers this installation with its registration server once, keeps
// the issued application key in the key store (filed under the server's address) and
// sends every request encrypted with that key, opening the answer the same way. An
// answer of 401 means the server forgot the registration: the key is dropped and the
// next request registers again. Answers other than 2xx are handed on as they came.
// A null logger stands for the process-wide one.
class QMX2Client final : public NetworkExchanging {
 public:
  static constexpr const char* kErrorDomain = "QMX2Core";
  enum ErrorCode : long {
    kRegistrationFailed = 1,
    kEncryptionFailed = 2,
    kUndecryptableAnswer = 3,
  };
  // Names the installation, so that the server finds the key to open the request.
  static constexpr const char* kInstallationHeader = "QMX2-Installation";

  QMX2Client(RegistrationServer registrationServer, ClientIdentity identity,
             std::shared_ptr<const Encrypting> encryptor, std::shared_ptr<KeyStoring> keyStore,
             std::shared_ptr<NetworkExchanging> networker,
             std::shared_ptr<const Registering> registrar, std::shared_ptr<Logger> logger,
             RegistrationEndpoints endpoints = {});

  RegistrationServer registrationServer() const { return registrationServer_; }

  void exchange(ExchangeRequest request, std::shared_ptr<DispatchQueue> completionQueue,
                Completion completion) override;

 private:
  struct Parts;

  const RegistrationServer registrationServer_;
  const std::shared_ptr<const Parts> parts_;
};

}  // namespace platform::frameworks::qmx2core
