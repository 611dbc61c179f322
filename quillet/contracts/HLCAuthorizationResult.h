#pragma once

#include "platform/frameworks/HLControllerClient/HLCAuthorizationResult.h"

namespace quillet {

// The backend controller client's record, under the name the agent uses.
using platform::frameworks::hlc::description;
using platform::frameworks::hlc::HLCAuthorizationResult;

}  // namespace quillet
