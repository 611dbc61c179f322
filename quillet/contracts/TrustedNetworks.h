#pragma once

#include <set>
#include <string>

#include "quillet/core/Observable.h"

namespace quillet {

// The Wi-Fi networks the user trusts. Every change is kept in the suite settings and
// reaches the observers of ssids(), an unchanged set too.
class TrustedNetworks {
 public:
  virtual ~TrustedNetworks() = default;

  virtual std::set<std::string> get() const = 0;
  // Adds to the trusted set.
  virtual void add(const std::set<std::string>& ssids) = 0;
  // Replaces the trusted set.
  virtual void set(const std::set<std::string>& ssids) = 0;
  virtual Observable<std::set<std::string>>& ssids() = 0;
};

}  // namespace quillet
