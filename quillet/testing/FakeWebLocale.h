/*
 * Answers the four locale queries from a Codes value fixed at construction and records nothing.
 */
#pragma once

#include <string>
#include <utility>

#include "quillet/contracts/WebLocale.h"

namespace quillet::testing {

// Fixed codes, chosen by the test.
class FakeWebLocale : public WebLocale {
 public:
  struct Codes {
    // These defaults apply when a test builds the fake without codes.
    std::string lng = "en";
    std::string countryCode = "US";
    std::string lid = "en-us";
    std::string reglid = "en-us";
  };

  FakeWebLocale() = default;
  explicit FakeWebLocale(Codes codes) : codes_(std::move(codes)) {}

  std::string lng() const override { return codes_.lng; }
  std::string countryCode() const override { return codes_.countryCode; }
  std::string lid() const override { return codes_.lid; }
  std::string reglid() const override { return codes_.reglid; }

 private:
  // Const, so the answers cannot change after construction.
  const Codes codes_{};
};

}  // namespace quillet::testing
