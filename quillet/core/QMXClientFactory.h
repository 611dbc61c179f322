#pragma once

#include <memory>

#include "platform/frameworks/QMX2Core/KeyStoring.h"
#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Logger.h"
#include "quillet/contracts/IdentityProviding.h"

namespace quillet {

// The backend client of one registration server (`test`: the test server, else
// production), registering as this installation of the bundle's product and version,
// with its own HTTP client of the default time-out. Ends the process when the bundle's
// identifier, short version or build is missing.
std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> makeQMXClient(
    const IdentityProviding& identity, std::shared_ptr<platform::Logger> logger,
    std::shared_ptr<platform::frameworks::qmx2core::KeyStoring> keyStore, bool test,
    const platform::Bundle& bundle = *platform::Bundle::main());

}  // namespace quillet
