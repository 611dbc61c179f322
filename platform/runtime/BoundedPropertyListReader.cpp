#include "platform/runtime/BoundedPropertyListReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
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

// The shape of a binary list ("bplist00"): objects, then a table of their offsets, then
// a 32-byte trailer that says how wide offsets and references are, how many objects
// there are, which one is the top and where the table starts.
class BinaryMeasure {
 public:
  BinaryMeasure(std::string_view bytes, const PropertyListLimits& limits)
      : bytes_(bytes), limits_(limits), maxObjects_(std::min(limits.maxObjects, bytes.size())) {}

  OptionalError run() {
    if (!readTrailer()) return malformed();
    return walk();
  }

 private:
  static constexpr std::size_t kHeader = 8;
  static constexpr std::size_t kTrailer = 32;

  // A container's references: `count` of them, `width` bytes each, from `at`.
  struct References {
    std::size_t at = 0;
    std::uint64_t count = 0;
  };

  // One container being counted: its next reference, and what its children gave so far.
  struct Frame {
    std::uint64_t index = 0;
    References references;
    std::uint64_t objects = 1;
    std::size_t depth = 1;
  };

  enum class State : std::uint8_t { unseen, open, counted };

  std::uint8_t byteAt(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }
  std::uint64_t bigEndian(std::size_t at, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | byteAt(at + i);
    return value;
  }

  bool readTrailer() {
    if (bytes_.size() < kHeader + kTrailer) return false;
    end_ = bytes_.size() - kTrailer;
    offsetWidth_ = byteAt(end_ + 6);
    referenceWidth_ = byteAt(end_ + 7);
    objectCount_ = bigEndian(end_ + 8, 8);
    top_ = bigEndian(end_ + 16, 8);
    tableOffset_ = bigEndian(end_ + 24, 8);
    return offsetWidth_ >= 1 && offsetWidth_ <= 8 && referenceWidth_ >= 1 && referenceWidth_ <= 8 &&
           tableOffset_ >= kHeader && tableOffset_ <= end_ && objectCount_ >= 1 &&
           objectCount_ <= (end_ - tableOffset_) / offsetWidth_ && top_ < objectCount_;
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

  // Counts every object as often as it is referenced and measures the nesting, from
  // the top object down, taking each object's own count from memory once it is known.
  // A reference back to an object still being counted is a cycle and refused.
  OptionalError walk() {
    const auto count = static_cast<std::size_t>(objectCount_);
    state_.assign(count, State::unseen);
    objects_.assign(count, 0);
    depths_.assign(count, 0);

    std::vector<Frame> stack;
    if (auto error = enter(top_, stack)) return error;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.references.count == 0) {
        const Frame done = frame;
        stack.pop_back();
        state_[done.index] = State::counted;
        objects_[done.index] = done.objects;
        depths_[done.index] = done.depth;
        if (!stack.empty()) {
          if (auto error = add(done.index, stack)) return error;
        }
        continue;
      }
      const std::uint64_t child = bigEndian(frame.references.at, referenceWidth_);
      frame.references.at += referenceWidth_;
      --frame.references.count;
      if (child >= objectCount_) return malformed();
      switch (state_[child]) {
        case State::open:
          return malformed();
        case State::counted:
          if (auto error = add(child, stack)) return error;
          break;
        case State::unseen:
          if (auto error = enter(child, stack)) return error;
          break;
      }
    }
    return std::nullopt;
  }

  // Starts counting object `index`: a container is pushed, anything else is counted at
  // once.
  OptionalError enter(std::uint64_t index, std::vector<Frame>& stack) {
    const auto offset = offsetOf(index);
    if (!offset) return malformed();
    const auto references = referencesAt(*offset);
    if (!references) return malformed();
    if (references->count == 0) {
      state_[index] = State::counted;
      objects_[index] = 1;
      depths_[index] = 1;
      if (stack.empty()) return std::nullopt;
      return add(index, stack);
    }
    if (stack.size() + 1 > limits_.maxDepth) return tooDeep(limits_.maxDepth);
    state_[index] = State::open;
    stack.push_back(Frame{index, *references});
    return std::nullopt;
  }

  // Adds counted object `child` to the container on top of the stack.
  OptionalError add(std::uint64_t child, std::vector<Frame>& stack) {
    Frame& parent = stack.back();
    // Both stay within the limits, so the sum cannot overflow.
    parent.objects += objects_[child];
    if (parent.objects > maxObjects_) return tooManyObjects(maxObjects_);
    parent.depth = std::max(parent.depth, depths_[child] + 1);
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
  std::vector<State> state_;
  std::vector<std::uint64_t> objects_;
  std::vector<std::size_t> depths_;
};

// An XML list has no shared references, so only nesting and the number of elements
// need measuring. Every tag is looked at; anything that is no plain tag ("<?", "<!")
// is passed over only up to its first '>', the least any reader passes over, so the
// count never misses a tag the list library sees.
class XmlMeasure {
 public:
  XmlMeasure(std::string_view bytes, const PropertyListLimits& limits)
      : bytes_(bytes), limits_(limits) {}

  OptionalError run() {
    std::vector<bool> openIsArray;  // the open containers, innermost last
    std::size_t objects = 0;
    std::size_t at = 0;
    while ((at = bytes_.find('<', at)) != std::string_view::npos) {
      const std::size_t close = bytes_.find('>', at);
      if (close == std::string_view::npos) return malformed();
      const std::string_view tag = bytes_.substr(at + 1, close - at - 1);
      at = close + 1;
      if (tag.starts_with('!') || tag.starts_with('?')) continue;
      // A '<' inside a tag would let a reader see a tag that this one does not.
      if (tag.find('<') != std::string_view::npos) return malformed();
      const bool closing = tag.starts_with('/');
      const std::string_view rest = closing ? tag.substr(1) : tag;
      const std::string_view name = rest.substr(0, rest.find_first_of(" \t\r\n/"));
      const bool isArray = name == "array";
      const bool isContainer = isArray || name == "dict";
      if (closing) {
        if (!isContainer) continue;
        if (openIsArray.empty() || openIsArray.back() != isArray) return malformed();
        openIsArray.pop_back();
        continue;
      }
      if (!isObject(name)) continue;
      if (++objects > limits_.maxObjects) return tooManyObjects(limits_.maxObjects);
      if (openIsArray.size() + 1 > limits_.maxDepth) return tooDeep(limits_.maxDepth);
      if (isContainer && !tag.ends_with('/')) openIsArray.push_back(isArray);
    }
    return std::nullopt;
  }

 private:
  static bool isObject(std::string_view name) {
    static constexpr std::array<std::string_view, 10> kObjects{
        "array", "dict", "key", "string", "integer", "real", "true", "false", "date", "data"};
    return std::find(kObjects.begin(), kObjects.end(), name) != kObjects.end();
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
  return XmlMeasure(bytes, limits_).run();
}

Result<PropertyValue> BoundedPropertyListReader::read(std::string_view bytes) const {
  if (auto error = check(bytes)) return *std::move(error);
  auto value = PropertyList::build(bytes);
  if (!value) return malformed();
  return std::move(*value);
}

}  // namespace platform
