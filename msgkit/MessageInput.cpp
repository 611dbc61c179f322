#include "msgkit/MessageInput.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "msgkit/Error.h"
#include "msgkit/WireReader.h"

namespace msgkit {

namespace {

constexpr int kMaxVarintBytes = 10;

[[noreturn]] void malformed(const char* what) { throw Error(Error::Kind::malformedInput, what); }

void requireInitialized(const google::protobuf::Message& message) {
  if (!message.IsInitialized()) throw Error::uninitializedMessage();
}

}  // namespace

void MessageInput::parse(std::string_view data, const ExtensionRegistry& registry,
                         google::protobuf::Message& message) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw Error(Error::Kind::tooLarge, "Message too large");
  }
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(data.data()),
                                               static_cast<int>(data.size()));
  parse(input, registry, message);
}

void MessageInput::parse(std::istream& input, const ExtensionRegistry& registry,
                         google::protobuf::Message& message) {
  const std::string data{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  parse(std::string_view(data), registry, message);
}

void MessageInput::parse(google::protobuf::io::CodedInputStream& input,
                         const ExtensionRegistry& registry, google::protobuf::Message& message) {
  WireReader::read(input, registry, message);
  requireInitialized(message);
}

bool MessageInput::parseDelimited(std::istream& input, const ExtensionRegistry& registry,
                                  google::protobuf::Message& message) {
  std::uint64_t length = 0;
  for (int i = 0;; ++i) {
    if (i == kMaxVarintBytes) malformed("Malformed length prefix");
    const auto c = input.get();
    if (c == std::istream::traits_type::eof()) {
      if (i == 0) return false;
      malformed("Truncated length prefix");
    }
    length |= static_cast<std::uint64_t>(c & 0x7f) << (7 * i);
    if ((c & 0x80) == 0) break;
  }
  if (length > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    malformed("Record length out of range");
  }
  std::string data(static_cast<std::size_t>(length), '\0');
  input.read(data.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(input.gcount()) != length) malformed("Truncated record");
  parse(std::string_view(data), registry, message);
  return true;
}

}  // namespace msgkit
