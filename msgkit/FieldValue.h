#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <string>
#include <variant>

namespace msgkit {

// One value of a field through reflection. Reading gives the value as the family's
// value operations (description, hash, equality, JSON form) see it, one alternative per
// kind they treat apart. Writing sets a singular field (and its has-flag) or appends to
// a list, as both readers (wire and JSON) store what they decode.
class FieldValue {
 public:
  struct Text {
    std::string value;
  };
  struct Bytes {
    std::string value;
  };
  using Value = std::variant<std::int32_t, std::int64_t, std::uint32_t, std::uint64_t, bool, float,
                             double, const google::protobuf::EnumValueDescriptor*, Text, Bytes,
                             const google::protobuf::Message*>;

  // The value of a singular field, or the element at `index` of a list.
  static Value read(const google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field);
  static Value read(const google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, int index);

  static void write(google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, std::int32_t value);
  static void write(google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, std::int64_t value);
  static void write(google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, std::uint32_t value);
  static void write(google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, std::uint64_t value);
  static void write(google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, bool value);
  static void write(google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, float value);
  static void write(google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, double value);
  static void write(google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor& field, std::string value);
  // `number` must name a case of the field's enumeration.
  static void writeEnum(google::protobuf::Message& message,
                        const google::protobuf::FieldDescriptor& field, int number);
  // The nested message to fill: the held one of a singular field (set present), or a
  // new last element of a list.
  static google::protobuf::Message& writeMessage(google::protobuf::Message& message,
                                                 const google::protobuf::FieldDescriptor& field);

  // Every value of a present field in order: the one value of a singular field, each
  // element of a list.
  template <typename Visit>
  static void forEach(const google::protobuf::Message& message,
                      const google::protobuf::FieldDescriptor& field, Visit&& visit) {
    if (!field.is_repeated()) {
      visit(read(message, field), -1);
      return;
    }
    const int size = message.GetReflection()->FieldSize(message, &field);
    for (int i = 0; i < size; ++i) visit(read(message, field, i), i);
  }
};

// Builds one visitor out of several lambdas.
template <class... Lambdas>
struct Overloaded : Lambdas... {
  using Lambdas::operator()...;
};
template <class... Lambdas>
Overloaded(Lambdas...) -> Overloaded<Lambdas...>;

}  // namespace msgkit
