/*
 * Reads the bundle's product and version, builds the HTTP, encryption and registration
 * collaborators, and hands them, with the key store and logger, to one QMX2Client.
 */
#include "quillet/core/QMXClientFactory.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/frameworks/QMX2CommonCrypto/CommonCryptoEncryptor.h"
#include "platform/frameworks/QMX2Core/QMX2Client.h"
#include "platform/frameworks/QMX2Wire/WireRegistrar.h"
#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"
#include "platform/runtime/Fatal.h"

namespace quillet {
std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> makeQMXClient(
    const IdentityProviding& identity, std::shared_ptr<platform::Logger> logger,
    std::shared_ptr<platform::frameworks::qmx2core::KeyStoring> keyStore, bool test,
    const platform::Bundle& bundle) {
  namespace qmx2core = platform::frameworks::qmx2core;
  const auto product = bundle.bundleIdentifier();
  const auto shortVersion = bundle.infoString("CFBundleShortVersionString");
  const auto build = bundle.infoString("CFBundleVersion");
  // Checked before any collaborator is made, so a bundle missing any of the three keys creates
  // nothing.
  if (!product || !shortVersion || !build) platform::fatal("could not load bundle info");

  auto networker = std::make_shared<platform::urlsession::URLSessionClient>();
  auto encryptor =
      std::make_shared<platform::frameworks::qmx2commoncrypto::CommonCryptoEncryptor>(logger);
  auto registrar = std::make_shared<platform::frameworks::qmx2wire::WireRegistrar>(logger);
  // The version joins short version and build with a dot: "2.4" and "117" give "2.4.117".
  qmx2core::ClientIdentity clientIdentity{identity.hardwareIdentifier(),
                                          identity.installationIdentifier(), *product,
                                          *shortVersion + "." + *build};
  // The key store and logger are moved into the client; the logger was already shared with the
  // encryptor and the registrar.
  return std::make_shared<qmx2core::QMX2Client>(
      test ? qmx2core::RegistrationServer::test : qmx2core::RegistrationServer::production,
      std::move(clientIdentity), std::move(encryptor), std::move(keyStore), std::move(networker),
      std::move(registrar), std::move(logger));
}

}  // namespace quillet
