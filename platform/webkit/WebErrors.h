#pragma once

#include <string>

#include "platform/runtime/Error.h"

namespace platform::webkit {

// The URL-loading error domain and the codes the engines report in it.
inline constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";
inline constexpr long kUrlErrorUnknown = -1;
inline constexpr long kUrlErrorCancelled = -999;
inline constexpr long kUrlErrorBadUrl = -1000;
inline constexpr long kUrlErrorTimedOut = -1001;
inline constexpr long kUrlErrorUnsupportedUrl = -1002;
inline constexpr long kUrlErrorCannotFindHost = -1003;
inline constexpr long kUrlErrorCannotConnectToHost = -1004;
inline constexpr long kUrlErrorSecureConnectionFailed = -1200;

// An error of the URL-loading domain for `url`.
Error urlError(long code, std::string description, const std::string& url);

}  // namespace platform::webkit
