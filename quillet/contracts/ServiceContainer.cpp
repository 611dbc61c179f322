/*
 * Keeps the process's one published composition root behind a mutex, so publish and published may
 * run on any thread; each reader gets its own shared pointer, which keeps that container alive
 * after a later replacement.
 */
#include "quillet/contracts/ServiceContainer.h"

#include <mutex>
#include <utility>

namespace quillet {

namespace {

struct PublishedContainer {
  std::mutex mutex;
  std::shared_ptr<ServiceContainer> container;
};

// A function-local static is built on first use, so early callers never see it uninitialized.
PublishedContainer& publishedContainer() {
  static PublishedContainer instance;
  return instance;
}

}  // namespace

std::shared_ptr<ServiceContainer> ServiceContainer::published() {
  auto& published = publishedContainer();
  std::lock_guard lock(published.mutex);
  return published.container;
}

void ServiceContainer::publish(std::shared_ptr<ServiceContainer> container) {
  auto& published = publishedContainer();
  std::lock_guard lock(published.mutex);
  published.container = std::move(container);
}

}  // namespace quillet
