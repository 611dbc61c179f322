#pragma once

#include <memory>

#include "platform/xpc/Connection.h"
#include "quillet/contracts/HelperAppProtocol.h"

namespace quillet {

// The exported object by which the agent's end of a connection hands the main
// application's requests to `target`, held weakly so that a connection never keeps the
// agent's services alive. Requests whose arguments are malformed are dropped unanswered.
platform::xpc::Connection::ExportedObject exportHelperAppProtocol(
    std::weak_ptr<HelperAppProtocol> target);

}  // namespace quillet
