#pragma once

#include "platform/frameworks/HLControllerClient/HLCLocationList.h"
#include "quillet/contracts/HLCLocation.h"
#include "quillet/contracts/HLCLocationReference.h"

namespace quillet {

// The backend controller client's record, under the name the agent uses.
using platform::frameworks::hlc::HLCLocationList;

}  // namespace quillet
