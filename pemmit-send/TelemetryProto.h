#pragma once

#include "korvel_analytics_sender.pb.h"

namespace pemmit {

// The generated messages of the telemetry envelope schema.
namespace proto = ::com::korvel::analytics::sender::proto;

}  // namespace pemmit
