#pragma once

#include <functional>

#include "platform/frameworks/SessionDirector/SessionDetails.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Result.h"

namespace platform::sessiondirector {

// The backend's session director. Completions run on the client's own thread; its
// errors are in the domain kErrorDomain and carry a description.
class SessionDirectorClient {
 public:
  static constexpr const char* kErrorDomain = "SessionDirectorError";
  // The two kinds of failure worth asking again.
  static constexpr long kTimedOut = 1;
  static constexpr long kServiceUnavailable = 2;
  // The director knows no session for this client.
  static constexpr long kNoSession = 3;

  using Completion = std::function<void(Result<SessionDetails>)>;

  virtual ~SessionDirectorClient() = default;

  virtual void sessionDetails(Completion completion) = 0;

  static bool isTransient(const Error& error) {
    return error.domain == kErrorDomain &&
           (error.code == kTimedOut || error.code == kServiceUnavailable);
  }
};

}  // namespace platform::sessiondirector
