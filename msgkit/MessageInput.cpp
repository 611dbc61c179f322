/*
 * Turns bytes from a buffer, a whole stream, a coded stream or one length-prefixed record into a
 * message. Every path ends in the coded-stream overload, which fills the message through
 * WireReader and then rejects it if it is not initialised. The buffer overload guards the int size
 * the coded stream takes, and parseDelimited decodes the length prefix itself before buffering the
 * record.
 */
#include "msgkit/MessageInput.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "msgkit/Error.h"
#include "msgkit/WireReader.h"

namespace msgkit {

namespace {

constexpr int kMaxVarintBytes = 10;
// A record is read in pieces of at most this size, so that what it takes in memory
// follows the bytes the stream really delivers, never the length its prefix claims.
constexpr std::size_t kRecordPieceBytes = 64 * 1024;

[[noreturn]] void malformed(const char* what) { throw Error(Error::Kind::malformedInput, what); }

void requireInitialized(const google::protobuf::Message& message) {
  if (!message.IsInitialized()) throw Error::uninitializedMessage();
}

}  // namespace

void MessageInput::parse(std::string_view data, const ExtensionRegistry& registry,
                         google::protobuf::Message& message) {
  // CodedInputStream takes its size as int, so the cast below is only sound up to INT_MAX.
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw Error(Error::Kind::tooLarge, "Message too large");
  }
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(data.data()),
                                               static_cast<int>(data.size()));
  parse(input, registry, message);
}

void MessageInput::parse(std::istream& input, const ExtensionRegistry& registry,
                         google::protobuf::Message& message) {
  // Buffers every remaining byte before parsing, so memory grows with the stream's length.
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
  // Little-endian base-128 varint: bytes 0xAC 0x02 give 0x2C + (0x02 << 7) = 300; a tenth byte
  // that still has its high bit set fails.
  for (int i = 0;; ++i) {
    if (i == kMaxVarintBytes) malformed("Malformed length prefix");
    const auto c = input.get();
    if (c == std::istream::traits_type::eof()) {
      // End of stream before any prefix byte is the normal end of a sequence of records.
      if (i == 0) return false;
      malformed("Truncated length prefix");
    }
    length |= static_cast<std::uint64_t>(c & 0x7f) << (7 * i);
    if ((c & 0x80) == 0) break;
  }
  if (length > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    malformed("Record length out of range");
  }
  std::string data;
  // Example: a prefix claiming 2,000,000,000 bytes over a stream holding 100 allocates one 64 KiB
  // piece, gets a short read and fails.
  for (auto remaining = static_cast<std::size_t>(length); remaining > 0;) {
    const std::size_t piece = std::min(remaining, kRecordPieceBytes);
    const std::size_t offset = data.size();
    data.resize(offset + piece);
    input.read(data.data() + offset, static_cast<std::streamsize>(piece));
    if (static_cast<std::size_t>(input.gcount()) != piece) malformed("Truncated record");
    remaining -= piece;
  }
  parse(std::string_view(data), registry, message);
  return true;
}

}  // namespace msgkit
