/*
 * The getters return whatever the test assigned to the public value fields and record nothing. The
 * queue is passed only to recorder.
 */
#include "quillet/testing/FakeIdentityProviding.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeIdentityProviding::FakeIdentityProviding(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

platform::Uuid FakeIdentityProviding::installationIdentifier() const {
  return installationIdentifierValue;
}

platform::Uuid FakeIdentityProviding::hardwareIdentifier() const { return hardwareIdentifierValue; }

}  // namespace quillet::testing
