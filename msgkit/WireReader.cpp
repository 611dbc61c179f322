/*
 * Reads the wire format into a message by reflection. readFields loops over tags until the stream
 * or the current record ends. Each field whose number and wire type match the schema goes to
 * readKnownField, and everything else goes to protobuf's skipper, which stores it among the
 * unknown fields. readKnownField decodes one value by its declared type and stores it through
 * FieldValue; message fields go to readNested, which pushes a length limit and recurses into
 * readFields, so the stream's limit stack and recursion budget track the nesting.
 */
#include "msgkit/WireReader.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>
#include <limits>
#include <string>

#include "msgkit/Error.h"
#include "msgkit/FieldValue.h"

namespace msgkit {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::internal::WireFormat;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

[[noreturn]] void malformed(const char* what) { throw Error(Error::Kind::malformedInput, what); }

template <typename T, WireFormatLite::FieldType kType>
T readPrimitive(CodedInputStream& input) {
  T value{};
  // A false return, from input ending inside the value or from an overlong varint, becomes
  // malformedInput.
  if (!WireFormatLite::ReadPrimitive<T, kType>(&input, &value)) malformed("Truncated value");
  return value;
}

// Keeps the stream's limit and nesting budget balanced whichever way a nested read ends.
class NestedLimit {
 public:
  // Pushes the limit even when the depth budget is spent, so the destructor always pops exactly
  // what was pushed.
  NestedLimit(CodedInputStream& input, int length)
      : input_(input), pushed_(input.IncrementRecursionDepthAndPushLimit(length)) {}
  // Restores the outer limit alike on a normal return and on an exception thrown by a deeper read.
  ~NestedLimit() { input_.DecrementRecursionDepthAndPopLimit(pushed_.first); }
  NestedLimit(const NestedLimit&) = delete;
  NestedLimit& operator=(const NestedLimit&) = delete;

  // The second member is the depth budget left after this level; below zero means the nesting
  // limit was crossed.
  bool withinDepth() const { return pushed_.second >= 0; }

 private:
  CodedInputStream& input_;
  std::pair<CodedInputStream::Limit, int> pushed_;
};

}  // namespace

void WireReader::read(CodedInputStream& input, const ExtensionRegistry& registry,
                      Message& message) {
  readFields(input, registry, message);
}

void WireReader::readFields(CodedInputStream& input, const ExtensionRegistry& registry,
                            Message& message) {
  const auto* descriptor = message.GetDescriptor();
  for (;;) {
    const std::uint32_t tag = input.ReadTag();
    if (tag == 0) {
      // The stream answers 0 at the end of the input or of the enclosing record; a 0
      // read from the bytes themselves is no tag.
      if (!input.ConsumedEntireMessage()) malformed("Invalid tag 0");
      return;
    }
    // Field number 0 is reserved in the wire format; a tag byte such as 0x02 decodes to field 0
    // with wire type 2.
    if (WireFormatLite::GetTagFieldNumber(tag) == 0) malformed("Invalid field number 0");
    const auto wireType = WireFormatLite::GetTagWireType(tag);
    // An end-group tag belongs only inside a group, and SkipField consumes groups whole, so one
    // arriving here has no matching start.
    if (wireType == WireFormatLite::WIRETYPE_END_GROUP) malformed("Unexpected end of group");

    const FieldDescriptor* field =
        descriptor->FindFieldByNumber(WireFormatLite::GetTagFieldNumber(tag));
    // Example: a repeated int32 declared unpacked that arrives as a packed run has wire type 2,
    // not 0, so the whole run is kept as one unknown field.
    if (field != nullptr && field->type() != FieldDescriptor::TYPE_GROUP &&
        wireType == WireFormat::WireTypeForFieldType(field->type())) {
      readKnownField(input, registry, message, *field);
    } else if (!WireFormat::SkipField(&input, tag,
                                      message.GetReflection()->MutableUnknownFields(&message))) {
      malformed("Malformed or truncated field");
    }
  }
}

void WireReader::readKnownField(CodedInputStream& input, const ExtensionRegistry& registry,
                                Message& message, const FieldDescriptor& field) {
  using std::int32_t, std::int64_t, std::uint32_t, std::uint64_t;
  // Each case reads the encoding its type names: zigzag varint for SINT, fixed-width little-endian
  // for FIXED, SFIXED, FLOAT and DOUBLE, and plain varint for the rest.
  switch (field.type()) {
    case FieldDescriptor::TYPE_INT32:
      return FieldValue::write(message, field,
                               readPrimitive<int32_t, WireFormatLite::TYPE_INT32>(input));
    case FieldDescriptor::TYPE_SINT32:
      return FieldValue::write(message, field,
                               readPrimitive<int32_t, WireFormatLite::TYPE_SINT32>(input));
    case FieldDescriptor::TYPE_SFIXED32:
      return FieldValue::write(message, field,
                               readPrimitive<int32_t, WireFormatLite::TYPE_SFIXED32>(input));
    case FieldDescriptor::TYPE_INT64:
      return FieldValue::write(message, field,
                               readPrimitive<int64_t, WireFormatLite::TYPE_INT64>(input));
    case FieldDescriptor::TYPE_SINT64:
      return FieldValue::write(message, field,
                               readPrimitive<int64_t, WireFormatLite::TYPE_SINT64>(input));
    case FieldDescriptor::TYPE_SFIXED64:
      return FieldValue::write(message, field,
                               readPrimitive<int64_t, WireFormatLite::TYPE_SFIXED64>(input));
    case FieldDescriptor::TYPE_UINT32:
      return FieldValue::write(message, field,
                               readPrimitive<uint32_t, WireFormatLite::TYPE_UINT32>(input));
    case FieldDescriptor::TYPE_FIXED32:
      return FieldValue::write(message, field,
                               readPrimitive<uint32_t, WireFormatLite::TYPE_FIXED32>(input));
    case FieldDescriptor::TYPE_UINT64:
      return FieldValue::write(message, field,
                               readPrimitive<uint64_t, WireFormatLite::TYPE_UINT64>(input));
    case FieldDescriptor::TYPE_FIXED64:
      return FieldValue::write(message, field,
                               readPrimitive<uint64_t, WireFormatLite::TYPE_FIXED64>(input));
    case FieldDescriptor::TYPE_BOOL:
      return FieldValue::write(message, field,
                               readPrimitive<bool, WireFormatLite::TYPE_BOOL>(input));
    case FieldDescriptor::TYPE_FLOAT:
      return FieldValue::write(message, field,
                               readPrimitive<float, WireFormatLite::TYPE_FLOAT>(input));
    case FieldDescriptor::TYPE_DOUBLE:
      return FieldValue::write(message, field,
                               readPrimitive<double, WireFormatLite::TYPE_DOUBLE>(input));
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: {
      std::string value;
      if (!WireFormatLite::ReadBytes(&input, &value)) malformed("Truncated length-delimited value");
      return FieldValue::write(message, field, std::move(value));
    }
    case FieldDescriptor::TYPE_ENUM: {
      const int number = readPrimitive<int, WireFormatLite::TYPE_ENUM>(input);
      if (field.enum_type()->FindValueByNumber(number) != nullptr) {
        return FieldValue::writeEnum(message, field, number);
      }
      // Kept with its sign, so a negative number goes back out as the same ten bytes.
      message.GetReflection()->MutableUnknownFields(&message)->AddVarint(
          field.number(), static_cast<uint64_t>(static_cast<int64_t>(number)));
      return;
    }
    case FieldDescriptor::TYPE_MESSAGE:
      return readNested(input, registry, message, field);
    case FieldDescriptor::TYPE_GROUP:
      break;  // never dispatched here: groups stay unknown fields
  }
}

void WireReader::readNested(CodedInputStream& input, const ExtensionRegistry& registry,
                            Message& message, const FieldDescriptor& field) {
  std::uint32_t length = 0;
  if (!input.ReadVarint32(&length)) malformed("Truncated length");
  // Guards the int addition that computes end: at position 100, any length above INT_MAX − 100 is
  // rejected instead of overflowing.
  if (length >
      static_cast<std::uint32_t>(std::numeric_limits<int>::max() - input.CurrentPosition())) {
    malformed("Length out of range");
  }
  // Taken before the limit is pushed, so it marks where the record must end whatever clamping
  // follows. Example: length 100 at position 10 gives end 110; with only 40 bytes left the read
  // stops at 50 and the later position check fails.
  const int end = input.CurrentPosition() + static_cast<int>(length);
  NestedLimit limit(input, static_cast<int>(length));
  // Thrown after the limit is pushed, so the NestedLimit destructor still pops it.
  if (!limit.withinDepth()) malformed("Messages nested too deeply");
  // A singular message read twice merges both records; a list gains one element.
  readFields(input, registry, FieldValue::writeMessage(message, field));
  // The stream clamps a record's limit to the end of the input and then ends the record
  // quietly there, so a record longer than what is left shows only in the position.
  if (input.CurrentPosition() != end) malformed("Truncated message");
}

}  // namespace msgkit
