#include "platform/runtime/BoundedPropertyListReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/PropertyList.h"

namespace platform {
namespace {

Error refusal(int code, const std::string& why) {
  return Error{Error::kPosixDomain, code, "Property list refused: " + why};
}

Error malformed() { return refusal(EINVAL, "not a property list"); }
Error tooDeep(std::size_t limit) {
  return refusal(ELOOP, "nested deeper than " + std::to_string(limit) + " levels");
}
Error tooManyObjects(std::size_t limit) {
  return refusal(E2BIG, "more than " + std::to_string(limit) + " objects");
}

// A stack whose first N elements live in place: measuring a small list must not allocate,
// as a block of a kilobyte or more makes the allocator gather up what the previous read
// freed, which costs more than the measuring itself.
template <typename T, std::size_t N>
class InlineStack {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T& back() { return (*this)[size_ - 1]; }
  const T& operator[](std::size_t index) const {
    return index < N ? inline_[index] : spilled_[index - N];
  }
  T& operator[](std::size_t index) { return index < N ? inline_[index] : spilled_[index - N]; }
  void push(const T& value) {
    if (size_ < N) {
      inline_[size_] = value;
    } else {
      spilled_.push_back(value);
    }
    ++size_;
  }
  void pop() {
    if (size_ > N) spilled_.pop_back();
    --size_;
  }

 private:
  std::array<T, N> inline_;
  std::vector<T> spilled_;
  std::size_t size_ = 0;
};

// The shape of a binary list ("bplist00"): objects, then a table of their offsets, then
// a 32-byte trailer that says how wide offsets and references are, how many objects
// there are, which one is the top and where the table starts.
//
// The library builds a shared object once per reference, so objects are counted that
// way. Writers share values, never the containers that hold them, so the first walk
// follows every reference, entering each container once, and keeps nothing per object:
// its work is the count, which stops at the smaller of maxObjects and the bytes. A
// container that is shared, or inside itself, is entered again: once containers were
// entered more often than the list has objects, the walk gives up and a second one
// counts the list again, keeping what each container holds in a table (an entry per
// object), so that a container is walked once, every further reference to it costs one
// look-up, and one reached again while it is walked is inside itself. Only a list made
// to expand gets that far, and it is refused after reading each reference at most once.
// Nesting past the limit ends either walk; the first then looks once whether a
// container is open twice, which is a container inside itself.
class BinaryMeasure {
 public:
  BinaryMeasure(std::string_view bytes, const PropertyListLimits& limits)
      : bytes_(bytes),
        limits_(limits),
        maxObjects_(std::min({limits.maxObjects, bytes.size(),
                              std::size_t{std::numeric_limits<std::uint32_t>::max()}})) {}

  OptionalError run() {
    if (auto error = readTrailer()) return error;
    bool settled = true;
    if (auto error = walk(settled)) return error;
    return settled ? std::nullopt : count();
  }

 private:
  static constexpr std::size_t kHeader = 8;
  static constexpr std::size_t kTrailer = 32;

  // A container's references: `count` of them, `width` bytes each, from `at`.
  struct References {
    std::size_t at = 0;
    std::uint64_t count = 0;
  };

  // One container being walked, its references still to follow, and (when counting)
  // what the references followed so far held: objects, the container included, and
  // levels of nesting, the container's own included.
  struct Frame {
    std::uint64_t index = 0;
    References references;
    std::uint64_t objects = 1;
    std::size_t depth = 1;
  };
  using Stack = InlineStack<Frame, 32>;

  // What the counting walk knows of a container: nothing yet (objects 0), being
  // counted (depth 0), or counted. Both stay within limits that fit 32 bits.
  struct Counted {
    std::uint32_t objects = 0;
    std::uint32_t depth = 0;
  };

  std::uint8_t byteAt(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }
  std::uint64_t bigEndian(std::size_t at, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | byteAt(at + i);
    return value;
  }

  // A table that claims more objects than the limit lets through, or than the bytes
  // hold (every object starts with a marker byte of its own), is refused here, before
  // a claim can make anything cost more.
  OptionalError readTrailer() {
    if (bytes_.size() < kHeader + kTrailer) return malformed();
    end_ = bytes_.size() - kTrailer;
    offsetWidth_ = byteAt(end_ + 6);
    referenceWidth_ = byteAt(end_ + 7);
    objectCount_ = bigEndian(end_ + 8, 8);
    top_ = bigEndian(end_ + 16, 8);
    tableOffset_ = bigEndian(end_ + 24, 8);
    const bool sound = offsetWidth_ >= 1 && offsetWidth_ <= 8 && referenceWidth_ >= 1 &&
                       referenceWidth_ <= 8 && tableOffset_ >= kHeader && tableOffset_ <= end_ &&
                       objectCount_ >= 1 && top_ < objectCount_;
    if (!sound) return malformed();
    if (objectCount_ > maxObjects_) return tooManyObjects(maxObjects_);
    if (objectCount_ > (end_ - tableOffset_) / offsetWidth_ ||
        objectCount_ > tableOffset_ - kHeader) {
      return malformed();
    }
    return std::nullopt;
  }

  // Where object `index` starts; nothing when the table points outside the objects.
  std::optional<std::size_t> offsetOf(std::uint64_t index) const {
    const std::uint64_t offset = bigEndian(tableOffset_ + index * offsetWidth_, offsetWidth_);
    if (offset < kHeader || offset >= end_) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  // The references of the container at `offset`; none (count 0) for an object that
  // holds none, nothing when the container runs past the objects.
  std::optional<References> referencesAt(std::size_t offset) const {
    const std::uint8_t marker = byteAt(offset);
    const unsigned kind = marker >> 4;
    // Arrays, the two kinds of set, and dictionaries (a key and a value per entry).
    const bool isArrayLike = kind == 0xA || kind == 0xB || kind == 0xC;
    if (!isArrayLike && kind != 0xD) return References{};
    std::uint64_t count = marker & 0x0F;
    std::size_t at = offset + 1;
    if (count == 0x0F) {
      if (at >= end_ || (byteAt(at) >> 4) != 0x1) return std::nullopt;
      const std::size_t width = std::size_t{1} << (byteAt(at) & 0x0F);
      if (width > 8 || at + 1 + width > end_) return std::nullopt;
      count = bigEndian(at + 1, width);
      at += 1 + width;
    }
    const std::uint64_t room = (end_ - at) / referenceWidth_;
    if (count > room || (kind == 0xD && count > room / 2)) return std::nullopt;
    return References{at, kind == 0xD ? count * 2 : count};
  }

  // The references of object `index`, as referencesAt() tells them.
  std::optional<References> referencesOf(std::uint64_t index) const {
    if (index >= objectCount_) return std::nullopt;
    const auto offset = offsetOf(index);
    if (!offset) return std::nullopt;
    return referencesAt(*offset);
  }

  // The next reference of the container on top of `stack`, which has one left.
  std::uint64_t nextReference(Stack& stack) const {
    References& references = stack.back().references;
    const std::uint64_t child = bigEndian(references.at, referenceWidth_);
    references.at += referenceWidth_;
    --references.count;
    return child;
  }

  // The first walk: from the top object down, counting every object as often as it is
  // referenced, keeping nothing per object. Leaves `settled` false when a container was
  // entered more often than there are objects: only counting can tell how many more.
  OptionalError walk(bool& settled) const {
    Stack stack;
    std::size_t objects = 0;
    std::uint64_t containersEntered = 0;
    std::uint64_t index = top_;
    for (;;) {
      const auto references = referencesOf(index);
      if (!references) return malformed();
      if (++objects > maxObjects_) return tooManyObjects(maxObjects_);
      if (stack.size() + 1 > limits_.maxDepth) return nestedTooDeep(stack);
      if (references->count > 0) {
        if (++containersEntered > objectCount_) {
          settled = false;
          return std::nullopt;
        }
        stack.push(Frame{index, *references});
      }
      while (!stack.empty() && stack.back().references.count == 0) stack.pop();
      if (stack.empty()) return std::nullopt;
      index = nextReference(stack);
    }
  }

  // Nesting past the limit, looked at once: a container open twice is inside itself.
  OptionalError nestedTooDeep(const Stack& stack) const {
    for (std::size_t i = 1; i < stack.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (stack[i].index == stack[j].index) return malformed();
      }
    }
    return tooDeep(limits_.maxDepth);
  }

  // The second walk: counts every object as often as it is referenced and measures the
  // nesting, from the top object down, taking a container's count from the table once
  // it is known. A reference back to a container still being counted is a cycle.
  OptionalError count() const {
    std::vector<Counted> counted(static_cast<std::size_t>(objectCount_));
    Stack stack;
    if (auto error = enter(top_, counted, stack)) return error;
    while (!stack.empty()) {
      if (stack.back().references.count == 0) {
        const Frame done = stack.back();
        stack.pop();
        counted[done.index] = Counted{static_cast<std::uint32_t>(done.objects),
                                      static_cast<std::uint32_t>(done.depth)};
        if (stack.empty()) break;
        if (auto error = add(done.objects, done.depth, stack)) return error;
        continue;
      }
      const std::uint64_t child = nextReference(stack);
      if (child >= objectCount_) return malformed();
      const Counted known = counted[child];
      if (known.objects == 0) {
        if (auto error = enter(child, counted, stack)) return error;
      } else if (known.depth == 0) {
        return malformed();
      } else if (auto error = add(known.objects, known.depth, stack)) {
        return error;
      }
    }
    return std::nullopt;
  }

  // Starts counting object `index`: a container is pushed, anything else is counted at
  // once.
  OptionalError enter(std::uint64_t index, std::vector<Counted>& counted, Stack& stack) const {
    const auto references = referencesOf(index);
    if (!references) return malformed();
    if (references->count == 0) {
      if (stack.empty()) return std::nullopt;
      return add(1, 1, stack);
    }
    if (stack.size() + 1 > limits_.maxDepth) return tooDeep(limits_.maxDepth);
    counted[index] = Counted{1, 0};
    stack.push(Frame{index, *references});
    return std::nullopt;
  }

  // Adds a counted child to the container on top of the stack.
  OptionalError add(std::uint64_t objects, std::size_t depth, Stack& stack) const {
    Frame& parent = stack.back();
    // Both stay within the limits, so the sum cannot overflow.
    parent.objects += objects;
    if (parent.objects > maxObjects_) return tooManyObjects(maxObjects_);
    parent.depth = std::max(parent.depth, depth + 1);
    // The parent is itself nested (stack.size() - 1) levels deep.
    if (stack.size() - 1 + parent.depth > limits_.maxDepth) return tooDeep(limits_.maxDepth);
    return std::nullopt;
  }

  const std::string_view bytes_;
  const PropertyListLimits& limits_;
  const std::size_t maxObjects_;
  std::size_t end_ = 0;  // where the trailer starts
  std::size_t offsetWidth_ = 0;
  std::size_t referenceWidth_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t tableOffset_ = 0;
};

// An XML list has no shared references, so only nesting and the number of elements
// need measuring. The bytes are split into tags, comments, character data and
// declarations exactly where the list library splits them, so that it sees no tag this
// count misses and no closing tag that this count sees hides one of its own. A tag
// must be named exactly as the format names it: the library takes a name up to its
// first zero byte, so "array" followed by a zero byte would be an array it nests and
// any other reader ignores.
class XmlMeasure {
 public:
  XmlMeasure(std::string_view bytes, const PropertyListLimits& limits)
      : bytes_(bytes), limits_(limits) {}

  OptionalError run() {
    InlineStack<Element, 64> open;  // the open containers, innermost last
    std::size_t objects = 0;
    std::size_t at = 0;
    while (at < bytes_.size()) {
      const void* found = std::memchr(bytes_.data() + at, '<', bytes_.size() - at);
      if (!found) break;
      const std::size_t start = static_cast<const char*>(found) - bytes_.data() + 1;
      if (start >= bytes_.size()) return malformed();
      const char first = bytes_[start];
      if (first == '?' || first == '!') {
        const std::size_t next =
            first == '?' ? afterDeclaration(start + 1) : afterSpecial(start + 1);
        if (next == npos) return malformed();
        at = next;
        continue;
      }
      const auto tag = readTag(start);
      if (!tag) return malformed();
      at = tag->end;
      if (tag->closing) {
        if (tag->element != Element::array && tag->element != Element::dict) continue;
        if (open.empty() || open.back() != tag->element) return malformed();
        open.pop();
        continue;
      }
      if (tag->element == Element::plist) continue;
      if (++objects > limits_.maxObjects) return tooManyObjects(limits_.maxObjects);
      if (open.size() + 1 > limits_.maxDepth) return tooDeep(limits_.maxDepth);
      const bool isContainer = tag->element == Element::array || tag->element == Element::dict;
      if (isContainer && !tag->empty) open.push(tag->element);
    }
    return std::nullopt;
  }

 private:
  enum class Element : std::uint8_t { plist, array, dict, value };

  struct Tag {
    Element element;
    bool closing;
    bool empty;
    std::size_t end;  // just past its '>'
  };

  static constexpr std::size_t npos = std::string_view::npos;

  // The bytes that end a tag's name for the list library.
  static constexpr std::array<bool, 256> kEndsName = [] {
    std::array<bool, 256> ends{};
    for (const unsigned char c : std::string_view(" \t\r\n<>")) ends[c] = true;
    return ends;
  }();

  static bool endsName(char c) { return kEndsName[static_cast<unsigned char>(c)]; }

  // The element of a tag's exact name; nothing for a name the format has not.
  static std::optional<Element> elementNamed(std::string_view name) {
    switch (name.size()) {
      case 3:
        if (name == "key") return Element::value;
        break;
      case 4:
        if (name == "dict") return Element::dict;
        if (name == "true" || name == "real" || name == "date" || name == "data") {
          return Element::value;
        }
        break;
      case 5:
        if (name == "array") return Element::array;
        if (name == "plist") return Element::plist;
        if (name == "false") return Element::value;
        break;
      case 6:
        if (name == "string") return Element::value;
        break;
      case 7:
        if (name == "integer") return Element::value;
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  // The first of `stops` from `at` that no double quotes enclose.
  std::size_t findUnquoted(std::size_t at, std::string_view stops) const {
    for (; at < bytes_.size(); ++at) {
      if (bytes_[at] == '"') {
        at = bytes_.find('"', at + 1);
        if (at == npos) return npos;
      } else if (stops.find(bytes_[at]) != npos) {
        return at;
      }
    }
    return npos;
  }

  // Just past the first `text` from `at` that no double quotes enclose.
  std::size_t afterUnquoted(std::size_t at, std::string_view text) const {
    for (; at < bytes_.size(); ++at) {
      if (bytes_.substr(at).starts_with(text)) return at + text.size();
      if (bytes_[at] == '"') {
        at = bytes_.find('"', at + 1);
        if (at == npos) return npos;
      }
    }
    return npos;
  }

  std::size_t after(std::size_t at, std::string_view text) const {
    const std::size_t found = bytes_.find(text, at);
    return found == npos ? npos : found + text.size();
  }

  // "<?...?>", from just past its '?'.
  std::size_t afterDeclaration(std::size_t at) const { return afterUnquoted(at, "?>"); }

  // A comment, character data or a document type, from just past its '!'.
  std::size_t afterSpecial(std::size_t at) const {
    const std::string_view rest = bytes_.substr(at);
    if (rest.starts_with("--")) return after(at + 2, "-->");
    if (rest.starts_with("[CDATA[")) return after(at + 7, "]]>");
    if (!rest.starts_with("DOCTYPE")) return npos;
    const std::size_t stop = findUnquoted(at + 7, "[>");
    if (stop == npos || bytes_[stop] == '>') return stop == npos ? npos : stop + 1;
    return afterUnquoted(stop + 1, "]>");
  }

  // The tag whose name starts at `at`, just past its '<'.
  std::optional<Tag> readTag(std::size_t at) const {
    std::size_t nameEnd = at;
    while (nameEnd < bytes_.size() && !endsName(bytes_[nameEnd])) ++nameEnd;
    if (nameEnd == bytes_.size()) return std::nullopt;
    const std::size_t close = bytes_[nameEnd] == '>' ? nameEnd : findUnquoted(nameEnd, "<>");
    if (close == npos || bytes_[close] != '>') return std::nullopt;
    const bool empty = bytes_[close - 1] == '/';
    std::string_view name = bytes_.substr(at, nameEnd - at);
    if (empty && close == nameEnd) name.remove_suffix(1);
    const bool closing = name.starts_with('/');
    if (closing) name.remove_prefix(1);
    const auto element = elementNamed(name);
    if (!element) return std::nullopt;
    return Tag{*element, closing, empty, close + 1};
  }

  const std::string_view bytes_;
  const PropertyListLimits& limits_;
};

constexpr std::string_view kBinaryMagic = "bplist00";

}  // namespace

OptionalError BoundedPropertyListReader::check(std::string_view bytes) const {
  if (bytes.size() > limits_.maxBytes) {
    return refusal(EMSGSIZE, "more than " + std::to_string(limits_.maxBytes) + " bytes");
  }
  if (bytes.starts_with(kBinaryMagic)) return BinaryMeasure(bytes, limits_).run();
  if (!limits_.readsXml) return malformed();
  return XmlMeasure(bytes, limits_).run();
}

Result<PropertyValue> BoundedPropertyListReader::read(std::string_view bytes) const {
  if (auto error = check(bytes)) return *std::move(error);
  auto value = PropertyList::build(bytes);
  if (!value) return malformed();
  return std::move(*value);
}

}  // namespace platform
