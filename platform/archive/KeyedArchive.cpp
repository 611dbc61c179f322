/*
 * Encodes an ArchiveValue as a tagged binary stream and decodes it back. The stream is a four-byte
 * magic and a version byte, then one value. Each value is a tag byte followed by a big-endian
 * payload; counts and lengths are four-byte unsigned numbers, and text is length-prefixed UTF-8.
 * Writer and Reader apply the same depth, value-count and size limits. Reader also requires
 * strictly ascending keys, allowed object kinds, and that the stream ends exactly after the value,
 * so each value has one encoding.
 */
#include "platform/archive/KeyedArchive.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/runtime/Utf8.h"

namespace platform {
namespace {

constexpr std::string_view kMagic = "VYKA";
// Reader rejects any other version byte.
constexpr std::uint8_t kFormatVersion = 1;

enum class Tag : std::uint8_t {
  Null = 0,
  False = 1,
  True = 2,
  Integer = 3,
  // Only for integers above the signed 64-bit range, so each integer has one form.
  UnsignedInteger = 4,
  Real = 5,
  Text = 6,
  Data = 7,
  Date = 8,
  Array = 9,
  Dictionary = 10,
  Object = 11,
};

// Every count and length takes four bytes, which caps them at 2^32 - 1.
constexpr std::size_t kCountSize = 4;
// The fewest bytes an element takes: a tag; a dictionary entry or field adds its key's
// length.
constexpr std::size_t kMinElementSize = 1;
// A dictionary entry or object field needs at least a four-byte key length for an empty key plus a
// one-byte tag, five bytes.
constexpr std::size_t kMinEntrySize = kCountSize + kMinElementSize;

// Writes the tagged form. Once anything is refused it writes nothing more, so an
// oversized value never costs more than the limit.
class Writer {
 public:
  // The header is written up front; a refusal clears it with everything else, and take then
  // returns nothing.
  Writer() {
    append(kMagic);
    byte(kFormatVersion);
  }

  bool value(const ArchiveValue& value, std::size_t depth) {
    if (const ArchiveValue::Object* object = value.asObject()) return this->object(*object, depth);
    // A value that is not an object is a property value, so this dereference always has a target.
    return property(*value.asProperty(), depth);
  }

  std::optional<std::string> take() {
    if (refused_) return std::nullopt;
    return std::move(bytes_);
  }

 private:
  bool object(const ArchiveValue::Object& object, std::size_t depth) {
    // An empty or over-long kind is refused, the same rule Reader applies.
    if (!enter(depth) || object.kind.empty() || object.kind.size() > KeyedArchive::kMaxKindLength) {
      return refuse();
    }
    tag(Tag::Object);
    if (!text(object.kind)) return false;
    // Fields come out in map order, which is ascending, as Reader requires.
    count(object.fields.size());
    for (const auto& [key, field] : object.fields) {
      if (!text(key) || !value(field, depth + 1)) return false;
    }
    // An append may have refused without reporting it, so the flag decides the result rather than
    // the last call.
    return !refused_;
  }

  bool property(const PropertyValue& value, std::size_t depth) {
    if (!enter(depth)) return refuse();
    switch (value.type()) {
      case PropertyValue::Type::Null:
        tag(Tag::Null);
        break;
      case PropertyValue::Type::Boolean:
        // Booleans need no payload; the tag itself carries the value.
        tag(*value.asBool() ? Tag::True : Tag::False);
        break;
      case PropertyValue::Type::Integer:
        // Values that fit a signed 64-bit integer always take the Integer tag; only larger
        // unsigned ones use UnsignedInteger.
        if (const auto integer = value.asInteger()) {
          tag(Tag::Integer);
          // Negative values are written as their two's-complement bits: -1 becomes eight 0xFF
          // bytes.
          number(static_cast<std::uint64_t>(*integer), 8);
        } else {
          tag(Tag::UnsignedInteger);
          number(*value.asUnsignedInteger(), 8);
        }
        break;
      case PropertyValue::Type::Real:
        tag(Tag::Real);
        // The double's bit pattern is stored unchanged, so negative zero and NaN payloads
        // round-trip.
        number(std::bit_cast<std::uint64_t>(*value.asReal()), 8);
        break;
      case PropertyValue::Type::String:
        tag(Tag::Text);
        // Text reports a refusal itself, so this returns directly instead of breaking.
        return text(*value.asString());
      case PropertyValue::Type::Data: {
        const PropertyValue::Data& data = *value.asData();
        tag(Tag::Data);
        // Data bytes are stored raw, with no UTF-8 check, unlike text.
        count(data.size());
        append(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        break;
      }
      case PropertyValue::Type::Date:
        tag(Tag::Date);
        number(static_cast<std::uint64_t>(value.asDate()->time_since_epoch().count()), 8);
        break;
      case PropertyValue::Type::Array:
        tag(Tag::Array);
        count(value.asArray()->size());
        for (const PropertyValue& element : *value.asArray()) {
          // Array elements go through property, never object, matching Reader's element rule.
          if (!property(element, depth + 1)) return false;
        }
        break;
      case PropertyValue::Type::Dictionary:
        tag(Tag::Dictionary);
        count(value.asDictionary()->size());
        for (const auto& [key, element] : *value.asDictionary()) {
          // Each key is checked as UTF-8 like any other text.
          if (!text(key) || !property(element, depth + 1)) return false;
        }
        break;
    }
    return !refused_;
  }

  // Counts the value against the limits.
  bool enter(std::size_t depth) {
    // The depth check comes first, so a value refused for depth is not counted; the top value
    // starts at depth 1.
    return depth <= KeyedArchive::kMaxDepth && ++values_ <= KeyedArchive::kMaxValues;
  }

  bool text(std::string_view value) {
    // Invalid UTF-8 anywhere refuses the whole archive, not just this string.
    if (!isValidUtf8(value)) return refuse();
    count(value.size());
    append(value);
    return !refused_;
  }

  void tag(Tag value) { byte(static_cast<std::uint8_t>(value)); }
  void byte(std::uint8_t value) {
    const char raw = static_cast<char>(value);
    append(std::string_view(&raw, 1));
  }
  void count(std::size_t value) {
    // Anything that needs a larger count is over the size limit anyway.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      refuse();
      return;
    }
    number(value, kCountSize);
  }
  void number(std::uint64_t value, std::size_t size) {
    // Writes the most significant byte first: number(0x0102, 4) gives 00 00 01 02.
    for (std::size_t shift = 8 * size; shift > 0; shift -= 8) {
      byte(static_cast<std::uint8_t>(value >> (shift - 8)));
    }
  }
  void append(std::string_view part) {
    if (refused_) return;
    // Compared against the space left rather than a sum, so the check cannot overflow.
    if (part.size() > KeyedArchive::kMaxArchiveSize - bytes_.size()) {
      refuse();
      return;
    }
    bytes_.append(part);
  }

  bool refuse() {
    refused_ = true;
    // Clearing frees what was already written, and append writes nothing more after this.
    bytes_.clear();
    return false;
  }

  std::string bytes_;
  std::size_t values_ = 0;
  bool refused_ = false;
};

// Reads what Writer wrote; every read fails rather than run past the end or past a limit.
class Reader {
 public:
  Reader(std::string_view bytes, const std::vector<std::string_view>& allowedKinds)
      : bytes_(bytes), allowedKinds_(allowedKinds) {}

  bool header() {
    // Fails on a differing prefix or on input shorter than the magic.
    if (!bytes_.starts_with(kMagic)) return false;
    position_ = kMagic.size();
    // A truncated input gives no number, which compares unequal to the version.
    return number(1) == kFormatVersion;
  }

  // Decode requires this after the top value, so trailing bytes make the archive invalid.
  bool atEnd() const { return position_ == bytes_.size(); }

  std::optional<ArchiveValue> value(std::size_t depth) {
    const auto next = tag();
    if (!next) return std::nullopt;
    // Objects are read only here, at the top or as object fields; array and dictionary elements go
    // through element, which rejects them.
    if (*next == Tag::Object) {
      auto read = object(depth);
      if (!read) return std::nullopt;
      return ArchiveValue(std::move(*read));
    }
    auto read = property(*next, depth);
    if (!read) return std::nullopt;
    return ArchiveValue(std::move(*read));
  }

 private:
  std::optional<ArchiveValue::Object> object(std::size_t depth) {
    // Objects count against the depth and value limits like any property.
    if (!enter(depth)) return std::nullopt;
    auto kind = text();
    if (!kind || kind->empty() || kind->size() > KeyedArchive::kMaxKindLength ||
        std::find(allowedKinds_.begin(), allowedKinds_.end(), *kind) == allowedKinds_.end()) {
      return std::nullopt;
    }
    // Each field takes at least five bytes, so a count above the remaining bytes divided by five
    // fails before any field is read.
    const auto fieldCount = count(kMinEntrySize);
    if (!fieldCount) return std::nullopt;
    ArchiveValue::Object object{std::move(*kind)};
    for (std::uint32_t i = 0; i < *fieldCount; ++i) {
      auto key = text();
      // Ascending needs a strictly greater key, so duplicate or out-of-order keys fail.
      if (!key || !ascending(object.fields, *key)) return std::nullopt;
      auto field = value(depth + 1);
      if (!field) return std::nullopt;
      // Keys arrive in ascending order, so the end hint makes each insertion constant time.
      object.fields.emplace_hint(object.fields.end(), std::move(*key), std::move(*field));
    }
    return object;
  }

  // An element of an array or dictionary: a property-list value, never an object.
  std::optional<PropertyValue> element(std::size_t depth) {
    const auto next = tag();
    if (!next || *next == Tag::Object) return std::nullopt;
    return property(*next, depth);
  }

  std::optional<PropertyValue> property(Tag tag, std::size_t depth) {
    if (!enter(depth)) return std::nullopt;
    switch (tag) {
      case Tag::Null:
        // Tags with no payload produce their value directly.
        return PropertyValue();
      case Tag::False:
        return PropertyValue(false);
      case Tag::True:
        return PropertyValue(true);
      case Tag::Integer: {
        const auto value = number(8);
        if (!value) return std::nullopt;
        // Casting back restores negative values: eight 0xFF bytes read as -1.
        return PropertyValue(static_cast<std::int64_t>(*value));
      }
      case Tag::UnsignedInteger: {
        const auto value = number(8);
        // A value within the signed range must have used Integer, so this form is refused for it.
        // Example: 5 tagged UnsignedInteger fails, which keeps one encoding per number.
        if (!value ||
            *value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::nullopt;
        }
        return PropertyValue(*value);
      }
      case Tag::Real: {
        const auto value = number(8);
        if (!value) return std::nullopt;
        return PropertyValue(std::bit_cast<double>(*value));
      }
      case Tag::Text: {
        auto value = text();
        if (!value) return std::nullopt;
        return PropertyValue(std::move(*value));
      }
      case Tag::Data: {
        // Length has checked that the bytes are present, so the pointer range below stays inside
        // the input.
        const auto size = length();
        if (!size) return std::nullopt;
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes_.data() + position_);
        position_ += *size;
        return PropertyValue(PropertyValue::Data(begin, begin + *size));
      }
      case Tag::Date: {
        const auto value = number(8);
        if (!value) return std::nullopt;
        return PropertyValue(
            PropertyValue::Date(Clock::Duration(static_cast<std::int64_t>(*value))));
      }
      case Tag::Array: {
        // Each element takes at least its tag byte, so the count cannot exceed the bytes left,
        // which also bounds the reserve.
        const auto size = count(kMinElementSize);
        if (!size) return std::nullopt;
        PropertyValue::Array array;
        array.reserve(*size);
        for (std::uint32_t i = 0; i < *size; ++i) {
          auto next = element(depth + 1);
          if (!next) return std::nullopt;
          array.push_back(std::move(*next));
        }
        return PropertyValue(std::move(array));
      }
      case Tag::Dictionary: {
        const auto size = count(kMinEntrySize);
        if (!size) return std::nullopt;
        PropertyValue::Dictionary dictionary;
        for (std::uint32_t i = 0; i < *size; ++i) {
          auto key = text();
          // The same strict key order as object fields applies here.
          if (!key || !ascending(dictionary, *key)) return std::nullopt;
          auto next = element(depth + 1);
          if (!next) return std::nullopt;
          dictionary.emplace_hint(dictionary.end(), std::move(*key), std::move(*next));
        }
        return PropertyValue(std::move(dictionary));
      }
      // Neither value nor element passes an Object tag here, so it falls through to failure.
      case Tag::Object:
        break;
    }
    return std::nullopt;
  }

  // Counts the value against the limits.
  bool enter(std::size_t depth) {
    // Values deeper than kMaxDepth, or more than kMaxValues in total, fail, with the same checks
    // Writer makes.
    return depth <= KeyedArchive::kMaxDepth && ++values_ <= KeyedArchive::kMaxValues;
  }

  // A key must follow the one before it, so a map holds every entry in its one form.
  template <typename Map>
  static bool ascending(const Map& map, const std::string& key) {
    // Keys "a" then "a" fail; "a" then "b" pass.
    return map.empty() || map.rbegin()->first < key;
  }

  std::optional<Tag> tag() {
    const auto value = number(1);
    // Bytes above the highest tag are refused before the cast, so every Tag made here is a named
    // one.
    if (!value || *value > static_cast<std::uint8_t>(Tag::Object)) return std::nullopt;
    return static_cast<Tag>(*value);
  }

  // A count of elements of at least `minElementSize` bytes each: refused unless that
  // many fit in what is left and within the value limit, before anything is made for
  // them.
  std::optional<std::uint32_t> count(std::size_t minElementSize) {
    const auto value = number(kCountSize);
    // Example: with 11 bytes left and a five-byte minimum, a count of 3 fails, since only 2
    // entries could fit.
    if (!value || *value > (bytes_.size() - position_) / minElementSize ||
        *value > KeyedArchive::kMaxValues - values_) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
  }

  // A length of bytes that follow: refused unless they are there.
  std::optional<std::uint32_t> length() {
    const auto value = number(kCountSize);
    // The bytes must all be present, so the reads that follow stay within the input.
    if (!value || *value > bytes_.size() - position_) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
  }

  std::optional<std::string> text() {
    const auto size = length();
    if (!size) return std::nullopt;
    // The position moves past the text even if the UTF-8 check then fails; that failure ends the
    // whole decode anyway.
    std::string value(bytes_.substr(position_, *size));
    position_ += *size;
    if (!isValidUtf8(value)) return std::nullopt;
    return value;
  }

  std::optional<std::uint64_t> number(std::size_t size) {
    // Comparing against the bytes left avoids overflow in position plus size.
    if (bytes_.size() - position_ < size) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // Big-endian, matching Writer::number.
      value = (value << 8) | static_cast<unsigned char>(bytes_[position_++]);
    }
    return value;
  }

  const std::string_view bytes_;
  // Held by reference, so the list must outlive the Reader; decode keeps both within one call.
  const std::vector<std::string_view>& allowedKinds_;
  std::size_t position_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

std::optional<std::string> KeyedArchive::encode(const ArchiveValue& value) {
  Writer writer;
  // The top value starts at depth 1, the same depth decode begins at.
  if (!writer.value(value, 1)) return std::nullopt;
  return writer.take();
}

std::optional<ArchiveValue> KeyedArchive::decode(
    std::string_view bytes, const std::vector<std::string_view>& allowedKinds) {
  // Oversized input fails before any parsing, the same cap the writer enforces.
  if (bytes.size() > kMaxArchiveSize) return std::nullopt;
  Reader reader(bytes, allowedKinds);
  if (!reader.header()) return std::nullopt;
  auto value = reader.value(1);
  // A complete value followed by extra bytes is still rejected.
  if (!value || !reader.atEnd()) return std::nullopt;
  return value;
}

}  // namespace platform
