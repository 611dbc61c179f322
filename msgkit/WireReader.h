#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include "msgkit/ExtensionRegistry.h"

namespace msgkit {

// The family's own reader of the wire format. It differs from protobuf's parser where
// the family's reading rules do: a field that arrives with a wire type other than its
// declared one (a packed run of a list declared unpacked, for one) is kept among the
// unknown fields, and an enumeration number that names no case is kept there as a
// varint while the field stays as it was.
class WireReader {
 public:
  // Reads one encoded message, up to the end of `input` or its current limit, into
  // `message`, merging repeated occurrences of a field as the wire format does.
  // Throws Error (malformedInput) on truncated or malformed input; `message` is then
  // partly filled and must be dropped, which is why callers read into a fresh message.
  static void read(google::protobuf::io::CodedInputStream& input, const ExtensionRegistry& registry,
                   google::protobuf::Message& message);

 private:
  static void readFields(google::protobuf::io::CodedInputStream& input,
                         const ExtensionRegistry& registry, google::protobuf::Message& message);
  static void readKnownField(google::protobuf::io::CodedInputStream& input,
                             const ExtensionRegistry& registry, google::protobuf::Message& message,
                             const google::protobuf::FieldDescriptor& field);
  static void readNested(google::protobuf::io::CodedInputStream& input,
                         const ExtensionRegistry& registry, google::protobuf::Message& message,
                         const google::protobuf::FieldDescriptor& field);
};

}  // namespace msgkit
