#pragma once

#include <memory>

#include "platform/xpc/Connection.h"
#include "quillet/contracts/HelperAppNotification.h"

namespace quillet {

// The exported object by which a main application's end of a connection hands the
// agent's callbacks to `target`. Messages whose arguments are malformed are dropped.
platform::xpc::Connection::ExportedObject exportHelperAppNotification(
    std::shared_ptr<HelperAppNotification> target);

}  // namespace quillet
