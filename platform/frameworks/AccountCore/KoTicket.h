#pragma once

#include <string>

namespace platform::accountcore {

// One sign-in ticket the account service issued: its kind and its secret value.
class KoTicket {
 public:
  KoTicket(std::string type, std::string value);

  const std::string& type() const { return type_; }
  const std::string& value() const { return value_; }

  bool operator==(const KoTicket& other) const = default;

 private:
  std::string type_;
  std::string value_;
};

}  // namespace platform::accountcore
