#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/frameworks/AccountCore/AccountBrand.h"

namespace platform::accountcore {

// The signed-in account as the account service describes it. Immutable; shared
// between its holders through std::shared_ptr.
class KoAccount {
 public:
  // `locale` is a locale identifier ("en_US"); nothing when the account has none.
  KoAccount(std::string userIdentifier, bool enabled, std::string username,
            std::string primaryEmail, bool verified, std::optional<std::string> locale,
            std::int64_t version, AccountBrand brand, std::string brandId = {},
            bool isShadow = false);

  const std::string& userIdentifier() const { return userIdentifier_; }
  bool enabled() const { return enabled_; }
  const std::string& username() const { return username_; }
  const std::string& primaryEmail() const { return primaryEmail_; }
  bool verified() const { return verified_; }
  const std::optional<std::string>& locale() const { return locale_; }
  std::int64_t version() const { return version_; }
  AccountBrand brand() const { return brand_; }
  const std::string& brandId() const { return brandId_; }
  bool isShadow() const { return isShadow_; }

  bool operator==(const KoAccount& other) const = default;

 private:
  std::string userIdentifier_;
  bool enabled_;
  std::string username_;
  std::string primaryEmail_;
  bool verified_;
  std::optional<std::string> locale_;
  std::int64_t version_;
  AccountBrand brand_;
  std::string brandId_;
  bool isShadow_;
};

}  // namespace platform::accountcore
