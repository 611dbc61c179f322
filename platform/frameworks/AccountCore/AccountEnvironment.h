#pragma once

namespace platform::accountcore {

// Which deployment of the account service an account manager talks to.
enum class AccountEnvironment {
  production,
  staging,
  test,
};

}  // namespace platform::accountcore
