#pragma once

#include "platform/frameworks/HLControllerClient/HLCDataUsage.h"

namespace quillet {

// The backend controller client's record, under the name the agent uses.
using platform::frameworks::hlc::HLCDataUsage;

}  // namespace quillet
