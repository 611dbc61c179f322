/*
 * Folds a message into a signed 64-bit hash consistent with MessageEquality. hashValue walks the
 * present regular fields by number and interleaves the extension ranges, sorted by start, each
 * contributing extensionsHash once before the first field numbered above its start. Leftover
 * ranges, and then the unknown fields' hash, close the fold. term turns each value into its
 * contribution and recurses into hashValue for nested messages.
 */
#include "msgkit/MessageHash.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "msgkit/CanonicalText.h"
#include "msgkit/FieldValue.h"

namespace msgkit {

namespace {

using google::protobuf::Descriptor;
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
  const auto* type = message.GetDescriptor();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);  // present fields and extensions, by number
  std::vector<const Descriptor::ExtensionRange*> ranges;
  for (int i = 0; i < type->extension_range_count(); ++i)
    ranges.push_back(type->extension_range(i));
  // Sorting by start puts each range at its numbered place whatever order the descriptor lists
  // them in.
  std::sort(ranges.begin(), ranges.end(),
            [](const auto* a, const auto* b) { return a->start < b->start; });
  // Unsigned so that the multiply-add wraps modulo 2^64 without undefined behaviour; the final
  // cast reinterprets the bits as signed.
  std::uint64_t h = kSeed;
  // Each extension range is one step at its place among the fields, set or not.
  auto range = ranges.begin();
  const auto stepRangesBelow = [&](int number) {
    // Example: fields 1 and 5 with one range starting at 3 fold as 7, field 1, the range, field 5,
    // then the unknown fields; a range with nothing set still adds its term 7.
    for (; range != ranges.end() && (*range)->start < number; ++range) {
      h = h * kMultiplier + static_cast<std::uint64_t>(extensionsHash(message, **range));
    }
  };
  for (const FieldDescriptor* field : fields) {
    if (field->is_extension()) continue;  // hashed with its range
    stepRangesBelow(field->number());
    FieldValue::forEach(message, *field, [&h](const FieldValue::Value& value, int) {
      h = h * kMultiplier + term(value);
    });
  }
  // INT_MAX flushes every range not yet stepped, all of them when no regular field is set.
  stepRangesBelow(std::numeric_limits<int>::max());
  h = h * kMultiplier +
      static_cast<std::uint64_t>(unknownFieldsHash(reflection->GetUnknownFields(message)));
  return static_cast<std::int64_t>(h);
}

std::int64_t MessageHash::extensionsHash(const Message& message,
                                         const Descriptor::ExtensionRange& range) {
  std::vector<const FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  std::uint64_t h = kSeed;
  for (const FieldDescriptor* field : fields) {
    // Half-open bounds: a range with start 100 and end 200 takes numbers 100 to 199.
    if (!field->is_extension() || field->number() < range.start || field->number() >= range.end) {
      continue;
    }
    FieldValue::forEach(message, *field, [&h](const FieldValue::Value& value, int) {
      h = h * kMultiplier + term(value);
    });
  }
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
                          // Sign-extended first, so a number of -1 adds 2^64 − 1, which wraps to
                          // the same result as adding -1.
                          return static_cast<std::uint64_t>(static_cast<std::int64_t>(v->number()));
                        },
                        [](const FieldValue::Text& v) {
                          // Hashing the normalized form gives canonically equivalent texts, which
                          // equals treats as equal, the same term.
                          return standardHash(CanonicalText::normalized(v.value));
                        },
                        [](const FieldValue::Bytes& v) { return standardHash(v.value); },
                        [](const Message* v) { return static_cast<std::uint64_t>(hashValue(*v)); },
                        [](const auto& v) { return standardHash(v); },
                    },
                    value);
}

}  // namespace msgkit
