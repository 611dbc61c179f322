/*
 * Checks the process-wide published container: it is empty at the start, hands back exactly what
 * was published along with its services, and is empty again once null is published.
 */
#include <gtest/gtest.h>

#include <memory>

#include "quillet/contracts/ServiceContainer.h"
#include "quillet/testing/FakeEventsCounter.h"
#include "quillet/testing/FakeServiceContainer.h"

using quillet::ServiceContainer;
using quillet::testing::FakeEventsCounter;
using quillet::testing::FakeServiceContainer;

namespace {

TEST(ServiceContainerTest, ThePublishedRootIsEmptyUntilPublishedAndHandsOutItsServices) {
  // This is asserted first, so the test relies on nothing having been published earlier in the
  // same process.
  ASSERT_EQ(ServiceContainer::published(), nullptr);

  const auto container = std::make_shared<FakeServiceContainer>();
  const auto eventsCounter = std::make_shared<FakeEventsCounter>();
  container->eventsCounterValue = eventsCounter;
  ServiceContainer::publish(container);
  ASSERT_EQ(ServiceContainer::published(), container);
  EXPECT_EQ(ServiceContainer::published()->eventsCounter(), eventsCounter);

  ServiceContainer::publish(nullptr);
  EXPECT_EQ(ServiceContainer::published(), nullptr);
}

}  // namespace
