/*
 * Builds the immutable account record by moving each string argument into its field; no other
 * behaviour lives here.
 */
#include "platform/frameworks/AccountCore/KoAccount.h"

#include <utility>

namespace platform::accountcore {

// The arguments are stored without validation: an empty identifier, username or e-mail is kept as
// given.
KoAccount::KoAccount(std::string userIdentifier, bool enabled, std::string username,
                     std::string primaryEmail, bool verified, std::optional<std::string> locale,
                     std::int64_t version, AccountBrand brand, std::string brandId, bool isShadow)
    : userIdentifier_(std::move(userIdentifier)),
      enabled_(enabled),
      username_(std::move(username)),
      primaryEmail_(std::move(primaryEmail)),
      verified_(verified),
      locale_(std::move(locale)),
      version_(version),
      brand_(brand),
      brandId_(std::move(brandId)),
      isShadow_(isShadow) {}

}  // namespace platform::accountcore
