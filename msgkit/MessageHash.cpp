#include "msgkit/MessageHash.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "msgkit/CanonicalText.h"
#include "msgkit/FieldValue.h"

namespace msgkit {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

constexpr std::uint64_t kSeed = 7;
constexpr std::uint64_t kMultiplier = 31;

template <typename T>
std::uint64_t standardHash(const T& value) {
  return static_cast<std::uint64_t>(std::hash<T>{}(value));
}

}  // namespace

std::int64_t MessageHash::hashValue(const Message& message) {
  const auto* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);  // present fields, by number
  std::uint64_t h = kSeed;
  for (const FieldDescriptor* field : fields) {
    FieldValue::forEach(message, *field, [&h](const FieldValue::Value& value, int) {
      h = h * kMultiplier + term(value);
    });
  }
  h = h * kMultiplier +
      static_cast<std::uint64_t>(unknownFieldsHash(reflection->GetUnknownFields(message)));
  return static_cast<std::int64_t>(h);
}

std::int64_t MessageHash::unknownFieldsHash(const google::protobuf::UnknownFieldSet& fields) {
  std::string bytes;
  fields.SerializeToString(&bytes);
  return static_cast<std::int64_t>(standardHash(bytes));
}

std::uint64_t MessageHash::term(const FieldValue::Value& value) {
  return std::visit(Overloaded{
                        // An enumeration adds its number itself, not a hash of it.
                        [](const google::protobuf::EnumValueDescriptor* v) {
                          return static_cast<std::uint64_t>(static_cast<std::int64_t>(v->number()));
                        },
                        [](const FieldValue::Text& v) {
                          return standardHash(CanonicalText::normalized(v.value));
                        },
                        [](const FieldValue::Bytes& v) { return standardHash(v.value); },
                        [](const Message* v) { return static_cast<std::uint64_t>(hashValue(*v)); },
                        [](const auto& v) { return standardHash(v); },
                    },
                    value);
}

}  // namespace msgkit
