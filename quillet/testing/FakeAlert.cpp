/*
 * Records each alert setup call with its argument. runModal() records the call and returns the
 * code fixed at construction, without waiting.
 */
#include "quillet/testing/FakeAlert.h"

#include <utility>

namespace quillet::testing {

void FakeAlert::setAlertStyle(std::uint64_t style) { recorder.record("setAlertStyle", {style}); }

void FakeAlert::setMessageText(std::string text) {
  recorder.record("setMessageText", {std::move(text)});
}

void FakeAlert::setInformativeText(std::string text) {
  recorder.record("setInformativeText", {std::move(text)});
}

void FakeAlert::addButtonWithTitle(std::string title) {
  recorder.record("addButtonWithTitle", {std::move(title)});
}

std::int64_t FakeAlert::runModal() {
  recorder.record("runModal");
  return answer_;
}

}  // namespace quillet::testing
