#pragma once

#include <string_view>

namespace common {

// The keychain item of the secret that the daemon keeps and that the agent proves its
// identities with: a generic password of this service and account in the system
// keychain. One definition, so that the reader and the writer can never drift apart.
struct ServiceSecretItem {
  static constexpr const char* kService = "Warrend";
  // The daemon files its items by name under the service: "<service>.<item>".
  static constexpr const char* kItem = "secret";
  static constexpr const char* kAccount = "Warrend.secret";
};

constexpr bool isItemAccount(std::string_view account, std::string_view service,
                             std::string_view item) {
  return account.size() == service.size() + 1 + item.size() && account.starts_with(service) &&
         account[service.size()] == '.' && account.ends_with(item);
}
static_assert(isItemAccount(ServiceSecretItem::kAccount, ServiceSecretItem::kService,
                            ServiceSecretItem::kItem));

}  // namespace common
