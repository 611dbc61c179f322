#pragma once

#include <optional>

#include "id_korvel_server2.pb.h"
#include "ledgra/LedgraExport.h"
#include "platform/frameworks/AccountCore/AccountBrand.h"
#include "platform/frameworks/AccountCore/KoAccount.h"

namespace ledgra {

// Between the account service's schema and the account core's own records. The two
// brand enumerations correspond by equal number.
class LEDGRA_EXPORT AccountConversion {
 public:
  // The account core's account for an account the service sent. Every value is read
  // through its getter, so an unset field counts as its default; the locale is always
  // present, empty when the account has none. The brand identifier and the shadow flag
  // are left at the account core's defaults, and the fields the core has no place for
  // (names, e-mail lists, linked accounts, attributes ...) are dropped.
  static platform::accountcore::KoAccount koAccount(
      const Com::Korvel::Id::Proto::Account& protoAccount);

  // Nothing for a number that names no brand of the schema.
  static std::optional<Com::Korvel::Id::Proto::Brand> schemaBrand(
      platform::accountcore::AccountBrand brand);
  static platform::accountcore::AccountBrand accountBrand(Com::Korvel::Id::Proto::Brand brand);
};

}  // namespace ledgra
