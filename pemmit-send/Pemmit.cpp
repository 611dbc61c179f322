/*
 * Holds the one EventCache behind the flat pemmit_* functions: pemmit_init sets up the transfer
 * library and then the cache, the other calls act on the cache and give -1 or do nothing while it
 * is absent, and pemmit_fini tears both down in the reverse order.
 */
#include "pemmit-send/Pemmit.h"

#include <curl/curl.h>

#include <optional>
#include <utility>

#include "pemmit-send/EventCache.h"

namespace pemmit {
namespace {

// The module's state: one per process, between pemmit_init and pemmit_fini.
std::optional<EventCache>& module() {
  static std::optional<EventCache> instance;
  return instance;
}

}  // namespace

int pemmit_init(const pemmit_product_info& product, const pemmit_config& config,
                Deployment deployment) {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return -1;
  // emplace replaces any cache left by an earlier pemmit_init.
  module().emplace(product, config, std::move(deployment));
  return 0;
}

int pemmit_enqueue_event(const pemmit_identity_info& identity, const pemmit_event_info& event,
                         std::int32_t force) {
  if (!module()) return -1;
  return module()->enqueue(identity, event, force != 0);
}

int pemmit_flush() {
  if (!module()) return -1;
  return module()->flush();
}

void pemmit_set_connection_ip(const char* address) {
  if (!module()) return;
  module()->setConnectionIp(address);
}

void pemmit_fini() {
  if (!module()) return;
  module().reset();
  curl_global_cleanup();
}

}  // namespace pemmit
