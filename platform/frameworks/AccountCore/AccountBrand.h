#pragma once

namespace platform::accountcore {

// The product brand an account belongs to; the raw values are those of the account
// service's schema.
enum class AccountBrand : int {
  Korvel = 1,
  Tavlo = 2,
  Vyr = 3,
};

}  // namespace platform::accountcore
