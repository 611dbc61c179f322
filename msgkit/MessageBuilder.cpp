#include "msgkit/MessageBuilder.h"

#include <memory>

#include "msgkit/MessageMerge.h"
#include "msgkit/WireReader.h"

namespace msgkit {

bool MessageBuilder::isInitialized() const { return internalGetResult().IsInitialized(); }

MessageBuilder& MessageBuilder::clear() {
  internalGetResult().Clear();
  return *this;
}

MessageBuilder& MessageBuilder::mergeFrom(google::protobuf::io::CodedInputStream& input) {
  return mergeFrom(input, ExtensionRegistry());
}

MessageBuilder& MessageBuilder::mergeFrom(google::protobuf::io::CodedInputStream& input,
                                          const ExtensionRegistry& registry) {
  // Read into a message of its own first, so that a failed read changes nothing here.
  const std::unique_ptr<google::protobuf::Message> read(internalGetResult().New());
  WireReader::read(input, registry, *read);
  // A message with nothing in it changes nothing, and leaves a nested builder's field
  // absent.
  if (!MessageMerge::isEmpty(*read)) MessageMerge::merge(*read, internalGetResult());
  return *this;
}

const google::protobuf::UnknownFieldSet& MessageBuilder::unknownFields() const {
  const google::protobuf::Message& result = internalGetResult();
  return result.GetReflection()->GetUnknownFields(result);
}

MessageBuilder& MessageBuilder::setUnknownFields(const google::protobuf::UnknownFieldSet& fields) {
  google::protobuf::UnknownFieldSet copy;  // `fields` may be our own
  copy.MergeFrom(fields);
  google::protobuf::Message& result = internalGetResult();
  auto* own = result.GetReflection()->MutableUnknownFields(&result);
  own->Clear();
  own->MergeFrom(copy);
  return *this;
}

MessageBuilder& MessageBuilder::mergeUnknownFields(
    const google::protobuf::UnknownFieldSet& fields) {
  google::protobuf::UnknownFieldSet copy;
  copy.MergeFrom(fields);
  google::protobuf::Message& result = internalGetResult();
  result.GetReflection()->MutableUnknownFields(&result)->MergeFrom(copy);
  return *this;
}

}  // namespace msgkit
