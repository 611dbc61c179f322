#pragma once

#include <string>

namespace qmx2keychain {

// Names one application key store; stores with the same text share their keys.
class StoreIdentifier {
 public:
  static StoreIdentifier named(std::string text) { return StoreIdentifier(std::move(text)); }
  static StoreIdentifier defaultStore() { return StoreIdentifier("default"); }
  static StoreIdentifier app() { return StoreIdentifier("app"); }
  static StoreIdentifier extension() { return StoreIdentifier("extension"); }

  // The text form: the name itself, or "default", "app", "extension".
  const std::string& text() const { return text_; }

 private:
  explicit StoreIdentifier(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace qmx2keychain
