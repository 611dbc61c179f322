#pragma once

#include "platform/frameworks/HLControllerClient/HLCLocation.h"

namespace quillet {

// The backend controller client's records, under the names the agent uses.
using platform::frameworks::hlc::HLCLocation;
using platform::frameworks::hlc::HLCLocationDetails;

}  // namespace quillet
