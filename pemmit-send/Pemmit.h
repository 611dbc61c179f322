#pragma once

#include <cstdint>

#include "pemmit-send/Deployment.h"
#include "pemmit-send/PemmitTypes.h"

// The telemetry library of pemmit-send: a flat interface of plain structures and
// functions over one cache file per process. Every pointer in the structures belongs
// to the caller and is only read during the call.
//
// Calling order: pemmit_init once, any number of pemmit_enqueue_event, pemmit_flush,
// then pemmit_fini. pemmit_set_connection_ip may be called at any time in between.
// Single-threaded within a process. Runs in several processes that share a cache file
// take turns: each enqueue and each flush holds the cache's lock for the whole change.
namespace pemmit {

// Sets the module up; 0, or -1 when the transfer library cannot be initialised.
// `deployment` says where events go; the installed collectors unless given.
int pemmit_init(const pemmit_product_info& product, const pemmit_config& config,
                Deployment deployment = Deployment::installed());

// Adds one event to the cache and sends the cache when `force` is non-zero or the cache
// has reached its size limit. 0, or -1 when the cache could not be locked or saved (the
// event is then lost and the previous cache file stays as it was).
int pemmit_enqueue_event(const pemmit_identity_info& identity, const pemmit_event_info& event,
                         std::int32_t force);

// Sends what is cached and deletes the cache file once it is delivered. 0, or -1 when
// the cached events were not delivered or the cache could not be locked (the file is
// kept as it was).
int pemmit_flush();

// Flushes what is cached, then records the client address that later sends stamp on
// their records: a dotted IPv4 or an IPv6 address; null or other text clears it.
void pemmit_set_connection_ip(const char* address);

void pemmit_fini();

}  // namespace pemmit
