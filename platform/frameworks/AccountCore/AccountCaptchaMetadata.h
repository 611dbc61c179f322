#pragma once

#include <string>

namespace platform::accountcore {

// The captcha the account service wants solved before it signs a user in: where to
// fetch the picture and the identifier to send back with the answer.
struct AccountCaptchaMetadata {
  std::string pictureUrl;
  std::string id;

  bool operator==(const AccountCaptchaMetadata& other) const = default;
};

}  // namespace platform::accountcore
