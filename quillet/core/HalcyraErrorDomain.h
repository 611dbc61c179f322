#pragma once

#include <string>

#include "platform/runtime/Error.h"

namespace quillet {

// The agent's error domain and its codes. Errors carry no description unless the code
// that raises them gives one.
class HalcyraErrorDomain {
 public:
  static constexpr const char* kDomain = "com.korvel.osx.halcyra.error";

  enum Code : long {
    kLogWriteFailed = 9001,           // the log file could not be appended to
    kYpmNotUsed = 9002,               // in-product messaging not used in this flow
    kNoUsableAnswer = 9004,           // no usable answer (captive-portal check, last location)
    kNoInternetConnection = 9005,     // a connect failed with the network unreachable
    kTimedOut = 9006,                 // captive-portal check: no answer in time
    kNetworkServiceFailed = 9010,     // the network service did not start or stop
    kConnectFailed = 9011,            // a connect failed with the network up
    kProfileRemovalSkipped = 9012,    // a profile removal was skipped
    kServiceFailure = 9013,           // a request to the privileged service failed
    kProfileReplyWithoutData = 9014,  // a profile reply without its data
    kLocationNotInList = 9015,        // the location to connect to is not in the list
    kNoLaunchUrl = 9016,              // no address for the application-launched page
    kSignInFailed = 9119,             // account sign-in failed
    kCaptchaRequired = 9120,          // the account service demands a captcha
    kCaptivePortal = 9150,            // a captive portal stands in the way
    kSessionConnectFailed = 9151,     // the session's connect failed
    kSessionEndedUnreachable = 9153,  // the session ended while the network was unreachable
    kAuthorizationError = 9154,       // the backend refused the session's authorization
    kCancelled = 9155,                // a reachability check or a connect was cancelled
    kAlreadyConnected = 9156,         // connect while already connected
    kClockNotValid = 9157,            // the connect failed on the system clock
    kCommunicationError = 9158,       // no communication while connected
  };

  static platform::Error make(Code code, std::string description = {});
};

}  // namespace quillet
