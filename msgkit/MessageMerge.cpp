/*
 * Wraps protobuf's MergeFrom so that a message can be merged into itself, and tests whether a
 * message carries any content.
 */
#include "msgkit/MessageMerge.h"

#include <memory>
#include <vector>

namespace msgkit {

void MessageMerge::merge(const google::protobuf::Message& from, google::protobuf::Message& into) {
  if (&from == &into) {
    // New gives a fresh instance of the same type, owned here and freed on return; merging the
    // copy doubles every list of into.
    const std::unique_ptr<google::protobuf::Message> copy(from.New());
    copy->CopyFrom(from);
    into.MergeFrom(*copy);
    return;
  }
  into.MergeFrom(from);
}

bool MessageMerge::isEmpty(const google::protobuf::Message& message) {
  const auto* reflection = message.GetReflection();
  if (!reflection->GetUnknownFields(message).empty()) return false;
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  return fields.empty();
}

}  // namespace msgkit
