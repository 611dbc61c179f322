/*
 * Converts the account service's account and brand values to the account core's types. Brands
 * correspond by number: schemaBrand checks the number against the schema first, while accountBrand
 * casts it straight across.
 */
#include "ledgra/AccountConversion.h"

#include "msgkit/EnumText.h"

namespace ledgra {

namespace Proto = Com::Korvel::Id::Proto;
using platform::accountcore::AccountBrand;
using platform::accountcore::KoAccount;

KoAccount AccountConversion::koAccount(const Proto::Account& protoAccount) {
  return KoAccount(protoAccount.uuid(), protoAccount.enabled(), protoAccount.usernameDeprecated(),
                   protoAccount.primaryEmail(), protoAccount.verified(), protoAccount.locale(),
                   protoAccount.version(), accountBrand(protoAccount.brand()));
}

std::optional<Proto::Brand> AccountConversion::schemaBrand(AccountBrand brand) {
  return msgkit::fromNumber<Proto::Brand>(static_cast<std::int32_t>(brand));
}

AccountBrand AccountConversion::accountBrand(Proto::Brand brand) {
  // The number is kept as it is, with no lookup, unlike schemaBrand.
  return static_cast<AccountBrand>(static_cast<int>(brand));
}

}  // namespace ledgra
