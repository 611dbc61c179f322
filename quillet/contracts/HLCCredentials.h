#pragma once

#include "platform/frameworks/HLControllerClient/HLCCredentials.h"

namespace quillet {

// The backend controller client's records, under the names the agent uses.
using platform::frameworks::hlc::HLCAuthenticationMethod;
using platform::frameworks::hlc::HLCCertififcateFormat;
using platform::frameworks::hlc::HLCCredentials;

}  // namespace quillet
