#include "quillet/testing/FakeAlert.h"

#include <utility>

namespace quillet::testing {

void FakeAlert::setAlertStyle(std::uint64_t style) { record("setAlertStyle", {style}); }

void FakeAlert::setMessageText(std::string text) { record("setMessageText", {std::move(text)}); }

void FakeAlert::setInformativeText(std::string text) {
  record("setInformativeText", {std::move(text)});
}

void FakeAlert::addButtonWithTitle(std::string title) {
  record("addButtonWithTitle", {std::move(title)});
}

std::int64_t FakeAlert::runModal() {
  record("runModal");
  return answer_;
}

}  // namespace quillet::testing
