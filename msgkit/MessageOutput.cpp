/*
 * Sizes and writes messages through protobuf's serializer and turns size overflow and refused
 * writes into Error. Both writers call serializedSize first, which fills the cached sizes that
 * SerializeWithCachedSizes relies on.
 */
#include "msgkit/MessageOutput.h"

#include <google/protobuf/io/zero_copy_stream_impl.h>

#include <limits>

#include "msgkit/Error.h"

namespace msgkit {

std::int32_t MessageOutput::serializedSize(const google::protobuf::Message& message) {
  const std::size_t size = message.ByteSizeLong();
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Error(Error::Kind::tooLarge, "Message too large");
  }
  return static_cast<std::int32_t>(size);
}

void MessageOutput::writeTo(const google::protobuf::Message& message,
                            google::protobuf::io::CodedOutputStream& output) {
  serializedSize(message);  // also leaves every nested size ready for the writer
  message.SerializeWithCachedSizes(&output);
  if (output.HadError()) throw Error(Error::Kind::writeFailed, "Output stream refused bytes");
}

void MessageOutput::writeDelimitedTo(const google::protobuf::Message& message,
                                     std::ostream& output) {
  const std::int32_t size = serializedSize(message);
  {
    // Scoped so that both stream wrappers are destroyed, flushing their buffered bytes into
    // output, before the ostream's state is checked.
    google::protobuf::io::OstreamOutputStream stream(&output);
    google::protobuf::io::CodedOutputStream coded(&stream);
    // serializedSize has already ruled out values above INT32_MAX, so the unsigned cast keeps the
    // value.
    coded.WriteVarint32(static_cast<std::uint32_t>(size));
    message.SerializeWithCachedSizes(&coded);
    if (coded.HadError()) throw Error(Error::Kind::writeFailed, "Output stream refused bytes");
  }
  if (!output) throw Error(Error::Kind::writeFailed, "Output stream refused bytes");
}

}  // namespace msgkit
