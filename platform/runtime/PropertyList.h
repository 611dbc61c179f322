#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/BoundedPropertyListReader.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform {

// Reads and writes property-list files (XML and binary) for the stand-ins and the
// programs. Node kinds that have no PropertyValue (keyed archives' UIDs) make the
// whole input unreadable rather than silently dropped.
class PropertyList {
 public:
  enum class Format { Xml, Binary };

  // What parse() and readFile() accept: far beyond any settings file, keychain or
  // bundle information the product keeps, yet no list that expands through shared
  // references or nests deep enough to exhaust the stack gets through. Messages from
  // other processes have tighter limits of their own (BoundedPropertyListReader).
  static constexpr PropertyListLimits kFileLimits{
      .maxBytes = 256 * 1024 * 1024, .maxDepth = 256, .maxObjects = 4 * 1024 * 1024};

  // Parses XML or binary bytes (told apart by their header) within kFileLimits; nothing
  // for bytes that are not a property list or exceed them.
  static std::optional<PropertyValue> parse(std::string_view bytes);
  // Whether serialize() writes `value` so that it reads back as itself: it holds no
  // null, and no string or dictionary key that `format` cannot carry whole. No string
  // may hold a zero byte (the list library would end it there) or be anything but
  // UTF-8; in XML none may hold what an XML 1.0 document cannot carry (isXmlText), or
  // a standard reader would refuse the whole file.
  static bool isWritable(const PropertyValue& value, Format format);
  // Nothing when the value is not writable (isWritable).
  static std::optional<std::string> serialize(const PropertyValue& value, Format format);

  // What writablePart() kept of a dictionary, and where each value it left out was:
  // its keys and array positions from the top, joined by '/' ("trustedNetworks/2").
  struct WritablePart {
    PropertyValue::Dictionary dictionary;
    std::vector<std::string> dropped;
  };
  // `dictionary` without the entries and array elements that `format` cannot carry
  // (isWritable), the rest kept as it is; nothing when it can be written whole, so the
  // usual case copies nothing. For a store that rewrites its whole file: a file written
  // by an earlier version or by hand may hold what the writer now refuses, and that one
  // value must not block every later write.
  static std::optional<WritablePart> writablePart(const PropertyValue::Dictionary& dictionary,
                                                  Format format);

  // A missing, unreadable or malformed file reads as nothing.
  static std::optional<PropertyValue> readFile(const std::string& path);
  static OptionalError writeFile(const std::string& path, const PropertyValue& value, Format format,
                                 mode_t mode);

 private:
  friend class BoundedPropertyListReader;

  // The list library's reading, for bytes already measured.
  static std::optional<PropertyValue> build(std::string_view bytes);
};

}  // namespace platform
