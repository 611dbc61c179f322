#pragma once

#include <string>

namespace quillet {

// The interface language and region codes that pages and events carry; fixed once made.
class WebLocale {
 public:
  virtual ~WebLocale() = default;

  // Two letters of the interface language; "en" when it cannot be told.
  virtual std::string lng() const = 0;
  // The current locale's region; "US" when it has none.
  virtual std::string countryCode() const = 0;
  virtual std::string lid() const = 0;
  virtual std::string reglid() const = 0;
};

}  // namespace quillet
