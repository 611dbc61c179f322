#pragma once

#include "platform/frameworks/HLControllerClient/HLCLocationReference.h"

namespace quillet {

// The backend controller client's records, under the names the agent uses.
using platform::frameworks::hlc::HLCLocationReference;
using platform::frameworks::hlc::HLCLocationReferenceList;
using platform::frameworks::hlc::HLCOptimalLocationsList;

}  // namespace quillet
