#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain/KeychainItem.h"
#include "platform/keychain/KeychainStatus.h"
#include "platform/runtime/BoundedPropertyListReader.h"

namespace platform::keychain {

// What a program that cannot open the system keychain's file sends to the keychain
// service, which the product's privileged daemon runs, and what comes back. A client
// connects, sends one request, closes its sending side and reads the reply until the
// service closes the connection. Both are binary property lists.
class KeychainServiceMessages {
 public:
  // Queries are a few attributes; anything longer is not one.
  static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
  // Room for hundreds of identities with their certificates.
  static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
  // What a request may cost the service to read: one flat dictionary of seven entries
  // at most, with a little room.
  static constexpr PropertyListLimits kRequestLimits{
      .maxBytes = kMaxRequestBytes, .maxDepth = 4, .maxObjects = 32};
  // A reply nests six levels (items, an item, its access list, its programs); about
  // thirty objects an item.
  static constexpr PropertyListLimits kReplyLimits{
      .maxBytes = kMaxReplyBytes, .maxDepth = 8, .maxObjects = 64 * 1024};

  // Where the service listens, under the root.
  static std::string socketPath();

  static std::optional<std::string> encodeRequest(const KeychainQuery& query);
  // Nothing for bytes that are not a request or exceed kRequestLimits.
  static std::optional<KeychainQuery> decodeRequest(std::string_view bytes);
  static std::optional<std::string> encodeReply(Status status,
                                                const std::vector<KeychainItem>& items);
  // The reply's status and items; kDecode for bytes that are not a reply or exceed
  // kReplyLimits.
  static Status decodeReply(std::string_view bytes, std::vector<KeychainItem>& items);
};

}  // namespace platform::keychain
