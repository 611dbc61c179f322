#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::webkit {

// What a load answered, before its body.
struct UrlResponse {
  static constexpr std::int64_t kUnknownLength = -1;

  std::string url;
  // Set for HTTP responses only.
  std::optional<long> statusCode;
  // The announced body length; kUnknownLength when none was announced (chunked).
  std::int64_t expectedContentLength = kUnknownLength;
  std::string mimeType;
};

}  // namespace platform::webkit
