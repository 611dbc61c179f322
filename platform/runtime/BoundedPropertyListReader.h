#pragma once

#include <cstddef>
#include <string_view>

#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/Result.h"

namespace platform {

// What a property list read from outside may cost. Objects are counted as the list
// library builds them: every value and every dictionary key, a value that a binary
// list references from several places once per reference.
struct PropertyListLimits {
  std::size_t maxBytes = 0;
  // Levels of nesting, the outermost value counting as one: a string alone is 1, an
  // array of strings 2.
  std::size_t maxDepth = 0;
  std::size_t maxObjects = 0;
  // False where only binary lists are expected: the list library builds an XML
  // dictionary in time that grows with the square of its keys.
  bool readsXml = true;
};

// Reads property lists (XML or binary) whose bytes come from another process or from a
// file another program may have written. The bytes are measured against the limits
// before anything is built: a binary list's shared references can make a few hundred
// bytes expand into billions of objects, and deep nesting exhausts the stack of the
// list library, so neither may reach it.
//
// Besides maxObjects, a list never counts more objects than it has bytes: every object
// costs a writer at least a byte of reference, and writers share values, never the
// containers that hold them, so only a list made to expand holds more.
//
// Measuring reads no byte twice in XML. In a binary list it follows every reference,
// keeping nothing per object, and stops once the count passes the limit, which is never
// more than the bytes. A list that shares a container, which only a list made to expand
// does, is counted instead with a table of what each container holds, reading each
// reference at most once. Either way the cost grows with the bytes, not with what they
// would expand to.
class BoundedPropertyListReader {
 public:
  explicit constexpr BoundedPropertyListReader(PropertyListLimits limits) : limits_(limits) {}

  // The value, or why the bytes were refused: EMSGSIZE (bytes), ELOOP (nesting), E2BIG
  // (objects), EINVAL (not a property list this reader can measure or the library can
  // read, or XML where it is not read).
  Result<PropertyValue> read(std::string_view bytes) const;

  // The measuring alone: nothing when the bytes are within the limits.
  OptionalError check(std::string_view bytes) const;

  const PropertyListLimits& limits() const { return limits_; }

 private:
  PropertyListLimits limits_;
};

}  // namespace platform
