// Feeds an arbitrary byte stream from a peer through a connection's frame reader and
// decodes every payload it hands on as a message. A message that decodes must encode,
// and come back the same after that.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/xpc/Connection.h"
#include "platform/xpc/FrameReader.h"
#include "platform/xpc/Message.h"

namespace {

// Compared as bytes, not values: a real that is not a number equals nothing, itself
// included.
void checkRoundTrip(const std::string& payload) {
  using platform::xpc::Message;
  const auto message = Message::decode(payload);
  if (!message) return;
  const auto encoded = Message::encode(*message);
  if (!encoded) std::abort();
  const auto decoded = Message::decode(encoded.value());
  if (!decoded) std::abort();
  const auto again = Message::encode(*decoded);
  if (!again || again.value() != encoded.value()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::xpc::FrameReader reader(platform::xpc::Connection::kMaxMessageSize);
  reader.feed(std::string_view(reinterpret_cast<const char*>(data), size), checkRoundTrip);
  return 0;
}
