/*
 * Converts PropertyValue trees to libplist nodes and back, and has the library read and write
 * those nodes as XML or binary bytes. build checks binary input for zero characters in strings
 * before the library reads it, then converts the library's tree with fromNode, which refuses nodes
 * deeper than kMaxDepth and types it does not know. serialize first checks with isWritable that
 * every string and key fits the format, then builds nodes with toNode and has the library write
 * them. writablePart strips what does not fit and names each dropped place. Integers above the
 * signed 64-bit range pass through XML text in both directions.
 */
#include "platform/runtime/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/Utf8.h"

namespace platform {
namespace {

// Property-list dates count from 1 January 2001, UTC.
constexpr std::int64_t kReferenceDateUnixSeconds = 978'307'200;
// The last guard of the recursion below; the bytes were measured against a lower limit
// before the library read them.
constexpr int kMaxDepth = 256;

// Frees a node the library allocated, with its children, so a Node owns a whole tree.
struct NodeDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Used for what the library hands out to be freed with free: iterators and dictionary keys.
struct MallocDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

std::optional<PropertyValue> fromNode(plist_t node, int depth);

// The library keeps every integer as 64 bits and marks, out of sight, whether bits
// above the signed range mean a negative number or a large unsigned one; its own
// writer tells the two apart by a sign.
bool holdsNegative(plist_t node) {
  char* raw = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &raw, &length);
  // If the library writes no XML, the value is kept signed.
  if (!raw) return true;
  const std::string_view text(raw, length);
  const bool negative = text.find("<integer>-") != std::string_view::npos;
  plist_to_xml_free(raw);
  return negative;
}

PropertyValue integerFromNode(plist_t node) {
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  // Example: 2^64 - 1 written as "-1" reads as -1, and written as "18446744073709551615" reads as
  // that unsigned value.
  if (value > static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
      !holdsNegative(node)) {
    return PropertyValue(value);
  }
  return PropertyValue(static_cast<std::int64_t>(value));
}

// A node the library writes as the unsigned `value` above the signed range: it marks a
// value unsigned only when it reads one, so the node is read from the value's own text.
Node largeUnsignedNode(uint64_t value) {
  const std::string text =
      "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t raw = nullptr;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &raw);
  // A text the library cannot read leaves raw null and the Node empty, which makes toNode's caller
  // fail.
  return Node(raw);
}

std::optional<PropertyValue> arrayFromNode(plist_t node, int depth) {
  PropertyValue::Array array;
  // The size is only a hint for the reserve; the iterator decides how many elements come.
  array.reserve(plist_array_get_size(node));
  // Walked with the library's iterator: its indexed access counts from the first element
  // in arrays its binary reader makes, which would make reading them quadratic.
  plist_array_iter rawIterator = nullptr;
  plist_array_new_iter(node, &rawIterator);
  // With no iterator there is no array: the whole read fails rather than return an empty one.
  if (!rawIterator) return std::nullopt;
  const std::unique_ptr<void, MallocDeleter> iterator(rawIterator);
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(node, rawIterator, &item);
    if (!item) break;
    auto element = fromNode(item, depth + 1);
    // One element that cannot be read fails the whole array, and so the whole list.
    if (!element) return std::nullopt;
    array.push_back(std::move(*element));
  }
  return PropertyValue(std::move(array));
}

std::optional<PropertyValue> dictionaryFromNode(plist_t node, int depth) {
  PropertyValue::Dictionary dictionary;
  plist_dict_iter rawIterator = nullptr;
  plist_dict_new_iter(node, &rawIterator);
  const std::unique_ptr<void, MallocDeleter> iterator(rawIterator);
  for (;;) {
    char* rawKey = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, rawIterator, &rawKey, &item);
    // The key is owned before the end test, so the key of every step, the last one included, is
    // freed.
    const std::unique_ptr<char, MallocDeleter> key(rawKey);
    if (!item) break;
    if (!key) return std::nullopt;
    auto value = fromNode(item, depth + 1);
    if (!value) return std::nullopt;
    // A key met twice keeps its last value.
    dictionary.insert_or_assign(key.get(), std::move(*value));
  }
  return PropertyValue(std::move(dictionary));
}

std::optional<PropertyValue> fromNode(plist_t node, int depth) {
  // Depth is 0 at the root and nodes down to depth 256 are read; a null node gives nothing.
  if (!node || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PropertyValue(value != 0);
    }
    // The library's one integer type, signed or not; see integerFromNode.
    case PLIST_UINT:
      return integerFromNode(node);
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PropertyValue(value);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      // A string node without text reads as the empty string.
      return PropertyValue(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
      return PropertyValue(bytes ? PropertyValue::Data(begin, begin + length)
                                 : PropertyValue::Data());
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      // Seconds since 2001 become seconds since 1970, so 0 reads as 978307200 Unix seconds.
      const auto sinceEpoch = std::chrono::seconds(kReferenceDateUnixSeconds + seconds) +
                              std::chrono::microseconds(microseconds);
      return PropertyValue(PropertyValue::Date(sinceEpoch));
    }
    case PLIST_ARRAY:
      return arrayFromNode(node, depth);
    case PLIST_DICT:
      return dictionaryFromNode(node, depth);
    default:
      return std::nullopt;
  }
}

bool isWritableText(std::string_view text, PropertyList::Format format) {
  // XML needs text that XML can carry; binary only rules out zero characters and invalid UTF-8.
  if (format == PropertyList::Format::Xml) return isXmlText(text);
  return text.find('\0') == std::string_view::npos && isValidUtf8(text);
}

// Example: below("", "a") is "a", and below("a", "0") is "a/0".
std::string below(const std::string& where, const std::string& step) {
  return where.empty() ? step : where + "/" + step;
}

std::optional<PropertyValue> writablePartOf(const PropertyValue& value, PropertyList::Format format,
                                            const std::string& where,
                                            std::vector<std::string>& dropped);

// `dictionary` without the entries `format` cannot carry; `where` is its place from the
// top, for `dropped`.
PropertyValue::Dictionary writableEntries(const PropertyValue::Dictionary& dictionary,
                                          PropertyList::Format format, const std::string& where,
                                          std::vector<std::string>& dropped) {
  PropertyValue::Dictionary kept;
  for (const auto& [key, element] : dictionary) {
    if (!isWritableText(key, format)) {
      dropped.push_back(below(where, key));
      continue;
    }
    if (auto entry = writablePartOf(element, format, below(where, key), dropped)) {
      kept.emplace(key, std::move(*entry));
    }
  }
  return kept;
}

// `value` without what `format` cannot carry; nothing when that is the whole of it.
std::optional<PropertyValue> writablePartOf(const PropertyValue& value, PropertyList::Format format,
                                            const std::string& where,
                                            std::vector<std::string>& dropped) {
  switch (value.type()) {
    case PropertyValue::Type::Null:
      // A Null has no property-list form, so its place is dropped and recorded.
      dropped.push_back(where);
      return std::nullopt;
    case PropertyValue::Type::String:
      if (isWritableText(*value.asString(), format)) return value;
      dropped.push_back(where);
      return std::nullopt;
    case PropertyValue::Type::Array: {
      PropertyValue::Array kept;
      const PropertyValue::Array& array = *value.asArray();
      // Array places are recorded by their index in the input, though kept elements close up
      // behind dropped ones.
      for (std::size_t i = 0; i < array.size(); ++i) {
        auto element = writablePartOf(array[i], format, below(where, std::to_string(i)), dropped);
        if (element) kept.push_back(std::move(*element));
      }
      // An array or dictionary stays even when every element was dropped.
      return PropertyValue(std::move(kept));
    }
    case PropertyValue::Type::Dictionary:
      return PropertyValue(writableEntries(*value.asDictionary(), format, where, dropped));
    default:
      // Booleans, numbers, data and dates fit either format.
      return value;
  }
}

Node toNode(const PropertyValue& value);

Node dateNode(PropertyValue::Date date) {
  const auto sinceReference =
      date.time_since_epoch() - std::chrono::seconds(kReferenceDateUnixSeconds);
  // Floor, not truncation, keeps the microseconds between 0 and 999999: half a second before 2001
  // becomes -1 second plus 500000 microseconds.
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceReference);
  const auto microseconds =
      std::chrono::duration_cast<std::chrono::microseconds>(sinceReference - seconds);
  constexpr auto kLimit = std::numeric_limits<int32_t>::max();
  // Dates beyond about 68 years on either side of 2001 are pinned to the range of the library's
  // 32-bit seconds; the microseconds stay as they are.
  seconds = std::clamp(seconds, std::chrono::seconds(-kLimit), std::chrono::seconds(kLimit));
  return Node(plist_new_date(static_cast<int32_t>(seconds.count()),
                             static_cast<int32_t>(microseconds.count())));
}

Node toNode(const PropertyValue& value) {
  switch (value.type()) {
    case PropertyValue::Type::Null:
      // A null Node means the value cannot be written, and serialize then gives nothing.
      return nullptr;
    case PropertyValue::Type::Boolean:
      return Node(plist_new_bool(*value.asBool() ? 1 : 0));
    case PropertyValue::Type::Integer:
      // When asInteger yields a value, it goes in as its 64-bit pattern (-1 as all ones);
      // otherwise the unsigned value passes through XML text.
      if (const auto signedValue = value.asInteger()) {
        return Node(plist_new_uint(static_cast<uint64_t>(*signedValue)));
      }
      return largeUnsignedNode(*value.asUnsignedInteger());
    case PropertyValue::Type::Real:
      return Node(plist_new_real(*value.asReal()));
    case PropertyValue::Type::String:
      return Node(plist_new_string(value.asString()->c_str()));
    case PropertyValue::Type::Data: {
      const PropertyValue::Data& data = *value.asData();
      return Node(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    case PropertyValue::Type::Date:
      return dateNode(*value.asDate());
    case PropertyValue::Type::Array: {
      Node array(plist_new_array());
      for (const PropertyValue& element : *value.asArray()) {
        Node item = toNode(element);
        // One element that cannot be made fails the whole array.
        if (!item) return nullptr;
        plist_array_append_item(array.get(), item.release());
      }
      return array;
    }
    case PropertyValue::Type::Dictionary: {
      Node dictionary(plist_new_dict());
      for (const auto& [key, element] : *value.asDictionary()) {
        Node item = toNode(element);
        if (!item) return nullptr;
        plist_dict_set_item(dictionary.get(), key.c_str(), item.release());
      }
      return dictionary;
    }
  }
  return nullptr;
}

// libplist asserts (ending the process) when a dictionary key holds a zero character,
// which a damaged or hostile binary list can carry. Every string object is checked
// here first; a list whose tables do not hold together is refused as well.
bool binaryStringsAreSafe(std::string_view bytes) {
  constexpr std::size_t kTrailer = 32;
  // The bytes must hold at least an 8-byte header and the 32-byte trailer.
  if (bytes.size() < 8 + kTrailer) return false;
  const auto byteAt = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
  const auto bigEndian = [&](std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | byteAt(at + i);
    return value;
  };
  const std::size_t trailer = bytes.size() - kTrailer;
  // Offset width, object count and offset-table position come from the trailer, and each is
  // checked before use.
  const std::size_t offsetWidth = byteAt(trailer + 6);
  const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
  const std::uint64_t tableOffset = bigEndian(trailer + 24, 8);
  if (offsetWidth == 0 || offsetWidth > 8 || tableOffset > trailer ||
      objectCount > (trailer - tableOffset) / offsetWidth) {
    return false;
  }
  for (std::uint64_t i = 0; i < objectCount; ++i) {
    const std::uint64_t offset = bigEndian(tableOffset + i * offsetWidth, offsetWidth);
    // Each object must start before the trailer.
    if (offset >= trailer) return false;
    const std::uint8_t marker = byteAt(offset);
    const unsigned kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6) continue;  // ASCII and UTF-16 strings
    std::uint64_t count = marker & 0x0F;
    std::size_t start = offset + 1;
    // 0xF in the low nibble means the length follows as an integer object: its marker's high
    // nibble is 1, and its low nibble n gives 1 << n bytes, so 0x11 means two bytes.
    if (count == 0x0F) {
      if (start >= trailer || (byteAt(start) >> 4) != 0x1) return false;
      const std::size_t width = std::size_t{1} << (byteAt(start) & 0x0F);
      if (width > 8 || start + 1 + width > trailer) return false;
      count = bigEndian(start + 1, width);
      start += 1 + width;
    }
    const std::uint64_t unit = kind == 0x5 ? 1 : 2;
    // The string must end before the trailer; division again keeps the bound from overflowing.
    if (count > (trailer - start) / unit) return false;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::size_t at = start + k * unit;
      // A zero character is one zero byte in ASCII or a zero pair in UTF-16.
      if (byteAt(at) == 0 && (unit == 1 || byteAt(at + 1) == 0)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PropertyValue> PropertyList::parse(std::string_view bytes) {
  // Goes through the bounded reader with the file limits, and gives nothing when that reader
  // refuses the bytes.
  auto value = BoundedPropertyListReader(kFileLimits).read(bytes);
  if (!value) return std::nullopt;
  return value.take();
}

std::optional<PropertyValue> PropertyList::build(std::string_view bytes) {
  // The library takes a 32-bit length, so larger input is refused, and so is empty input.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t raw = nullptr;
  const auto length = static_cast<uint32_t>(bytes.size());
  if (plist_is_binary(bytes.data(), length)) {
    // Checked first, since the library ends the process on a key with a zero character.
    if (!binaryStringsAreSafe(bytes)) return std::nullopt;
    plist_from_bin(bytes.data(), length, &raw);
  } else {
    // Whatever is not binary goes to the XML reader; when no node comes back, fromNode gives
    // nothing.
    plist_from_xml(bytes.data(), length, &raw);
  }
  const Node root(raw);
  return fromNode(root.get(), 0);
}

// Applies the same rules as writablePartOf without building anything, so one unfit place makes the
// whole value unwritable.
bool PropertyList::isWritable(const PropertyValue& value, Format format) {
  switch (value.type()) {
    case PropertyValue::Type::Null:
      return false;
    case PropertyValue::Type::String:
      return isWritableText(*value.asString(), format);
    case PropertyValue::Type::Array:
      return std::all_of(value.asArray()->begin(), value.asArray()->end(),
                         [&](const PropertyValue& element) { return isWritable(element, format); });
    case PropertyValue::Type::Dictionary:
      return std::all_of(
          value.asDictionary()->begin(), value.asDictionary()->end(), [&](const auto& entry) {
            return isWritableText(entry.first, format) && isWritable(entry.second, format);
          });
    default:
      return true;
  }
}

std::optional<std::string> PropertyList::serialize(const PropertyValue& value, Format format) {
  if (!isWritable(value, format)) return std::nullopt;
  const Node root = toNode(value);
  if (!root) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == Format::Xml) {
    plist_to_xml(root.get(), &bytes, &length);
  } else {
    plist_to_bin(root.get(), &bytes, &length);
  }
  if (!bytes) return std::nullopt;
  std::string out(bytes, length);
  // Each buffer goes back through the free function of the writer that made it.
  if (format == Format::Xml) {
    plist_to_xml_free(bytes);
  } else {
    plist_to_bin_free(bytes);
  }
  return out;
}

std::optional<PropertyList::WritablePart> PropertyList::writablePart(
    const PropertyValue::Dictionary& dictionary, Format format) {
  const bool whole = std::all_of(dictionary.begin(), dictionary.end(), [&](const auto& entry) {
    return isWritableText(entry.first, format) && isWritable(entry.second, format);
  });
  // Nothing means nothing needs dropping: the dictionary can be written whole.
  if (whole) return std::nullopt;
  WritablePart part;
  // The top level has no place name, so dropped entries there are named by their key alone.
  part.dictionary = writableEntries(dictionary, format, "", part.dropped);
  return part;
}

std::optional<PropertyValue> PropertyList::readFile(const std::string& path) {
  const auto contents = platform::readFile(path);
  // An unreadable file and bytes that cannot be parsed both give nothing.
  if (!contents) return std::nullopt;
  return parse(*contents);
}

OptionalError PropertyList::writeFile(const std::string& path, const PropertyValue& value,
                                      Format format, mode_t mode) {
  const auto bytes = serialize(value, format);
  // Any unwritable place fails the whole write; writablePart tells which places those are.
  if (!bytes)
    return Error{Error::kPosixDomain, EINVAL, "value cannot be written as a property list"};
  return writeFileAtomically(path, *bytes, mode);
}

}  // namespace platform
