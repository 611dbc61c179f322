#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <memory>
#include <utility>
#include <vector>

#include "msgkit/Error.h"
#include "msgkit/ExtensionRegistry.h"
#include "msgkit/MessageBuilder.h"
#include "msgkit/MessageMerge.h"

namespace msgkit {

// Where a nested builder keeps its message: the message field `field` of `owner`.
struct Attachment {
  google::protobuf::Message* owner = nullptr;
  const google::protobuf::FieldDescriptor* field = nullptr;
};

// Where a builder keeps the nested builders of one message field: the one attached to
// the field, and those that clearing the field detached. A nested builder belongs to
// the builder that made it: a copy of that builder starts without one, and assigning
// to that builder keeps its own.
template <class NestedBuilder>
struct NestedBuilderSlot {
  NestedBuilderSlot() = default;
  NestedBuilderSlot(const NestedBuilderSlot& /*other*/) {}
  NestedBuilderSlot(NestedBuilderSlot&&) noexcept = default;
  NestedBuilderSlot& operator=(const NestedBuilderSlot& /*other*/) { return *this; }
  NestedBuilderSlot& operator=(NestedBuilderSlot&& /*other*/) noexcept { return *this; }

  std::unique_ptr<NestedBuilder> builder;
  // Kept alive for whoever still holds them; each owns what its field held when cleared.
  std::vector<std::unique_ptr<NestedBuilder>> detached;
};

// The behaviour that every generated `Builder` shares; the generated class adds the
// named per-field operations. `M` is the message type, `B` the generated builder.
//
// A builder owns the message it fills (its result), unless it is the nested builder of
// a message field (`get<Field>Builder`): that one edits the field of its parent's
// result in place, so its changes show in the parent at once. A nested builder lives
// as long as the builder that made it. Clearing its field detaches it: it takes what
// the field held with it and goes on as a builder of its own, so a reference to it
// stays good and its changes no longer reach the parent.
//
// `build` and `buildPartial` hand out a copy: a message, once built, does not change
// when the builder goes on.
template <class M, class B>
class GeneratedBuilder : public MessageBuilder {
 public:
  GeneratedBuilder() : owned_(std::make_unique<M>()) {}
  // A builder whose result starts as `message`.
  explicit GeneratedBuilder(M message) : owned_(std::make_unique<M>(std::move(message))) {}
  // A nested builder over a message field of its parent's result.
  explicit GeneratedBuilder(Attachment attachment) : attachment_(attachment) {}

  // A copy is a new builder over a copy of the message, as `clone` makes.
  GeneratedBuilder(const GeneratedBuilder& other)
      : MessageBuilder(), owned_(std::make_unique<M>(other.getMessage())) {}
  // The builder moved from starts over with a new message.
  GeneratedBuilder(GeneratedBuilder&& other)
      : MessageBuilder(),
        owned_(std::exchange(other.owned_, std::make_unique<M>())),
        attachment_(std::exchange(other.attachment_, Attachment())) {}
  // Assignment replaces the message's content; where this builder keeps its message
  // stays as it was, and so do the nested messages that nested builders handed out
  // edit, so those stay attached at every depth. That is why a move copies: moving a
  // message would hand its nested message objects over to `other`.
  GeneratedBuilder& operator=(const GeneratedBuilder& other) {
    if (this != &other) mutableMessage().CopyFrom(other.getMessage());
    return *this;
  }
  GeneratedBuilder& operator=(GeneratedBuilder&& other) {
    return *this = static_cast<const GeneratedBuilder&>(other);
  }

  // The message under construction.
  const M& getMessage() const {
    if (owned_) return *owned_;
    return static_cast<const M&>(
        attachment_.owner->GetReflection()->GetMessage(*attachment_.owner, attachment_.field));
  }

  google::protobuf::Message& internalGetResult() final { return mutableMessage(); }
  const google::protobuf::Message& internalGetResult() const final { return getMessage(); }

  // Throws Error "Uninitialized Message" when a required field is missing.
  M build() const {
    if (!isInitialized()) throw Error::uninitializedMessage();
    return getMessage();
  }

  M buildPartial() const { return getMessage(); }

  // Starts over from a message with no field set. Nested builders handed out stay
  // attached to their (now cleared) fields.
  B& clear() {
    MessageBuilder::clear();
    return self();
  }

  // A new builder holding a copy of this builder's message; nested builders are not
  // carried over.
  B clone() const { return B(getMessage()); }

  // Set fields of `other` replace, lists append, nested messages merge; a message with
  // nothing set and no unknown fields changes nothing.
  B& mergeFrom(const M& other) {
    if (!MessageMerge::isEmpty(other)) MessageMerge::merge(other, mutableMessage());
    return self();
  }

  // Reads one encoded message from `input` and merges it in. A read that fails throws
  // and leaves this builder as it was.
  B& mergeFrom(google::protobuf::io::CodedInputStream& input) {
    MessageBuilder::mergeFrom(input);
    return self();
  }
  B& mergeFrom(google::protobuf::io::CodedInputStream& input, const ExtensionRegistry& registry) {
    MessageBuilder::mergeFrom(input, registry);
    return self();
  }

  B& setUnknownFields(const google::protobuf::UnknownFieldSet& fields) {
    MessageBuilder::setUnknownFields(fields);
    return self();
  }

  B& mergeUnknownFields(const google::protobuf::UnknownFieldSet& fields) {
    MessageBuilder::mergeUnknownFields(fields);
    return self();
  }

 protected:
  ~GeneratedBuilder() override = default;

  M& mutableMessage() {
    if (owned_) return *owned_;
    // Sets the field present in the parent, as every change through a nested builder does.
    return static_cast<M&>(
        *attachment_.owner->GetReflection()->MutableMessage(attachment_.owner, attachment_.field));
  }

  // The nested builder of message field `fieldNumber`, made on first use from what the
  // field holds; the field is present from then on.
  template <class NestedBuilder>
  NestedBuilder& nestedBuilder(NestedBuilderSlot<NestedBuilder>& slot, int fieldNumber) {
    if (!slot.builder) {
      M& message = mutableMessage();
      const auto* field = M::descriptor()->FindFieldByNumber(fieldNumber);
      message.GetReflection()->MutableMessage(&message, field);
      slot.builder = std::make_unique<NestedBuilder>(Attachment{&message, field});
    }
    return *slot.builder;
  }

  // Detaches the nested builder of a message field that is being cleared: it takes the
  // field's message with it, so the field is absent afterwards, and stays alive in the
  // slot for whoever holds it.
  template <class NestedBuilder>
  void detachNested(NestedBuilderSlot<NestedBuilder>& slot) {
    if (!slot.builder) return;
    slot.builder->detach();
    slot.detached.push_back(std::move(slot.builder));
  }

  // Replaces the list `list` by `values`.
  template <class List, class Values>
  static void replaceList(List& list, Values&& values) {
    list.Clear();
    for (auto&& value : values) *list.Add() = std::forward<decltype(value)>(value);
  }

 private:
  template <class, class>
  friend class GeneratedBuilder;

  B& self() { return static_cast<B&>(*this); }

  // Takes the field's message object itself out of the parent (not a copy), so that
  // builders nested in this one, which edit that object, stay attached to it.
  void detach() {
    if (owned_) return;
    google::protobuf::Message* released =
        attachment_.owner->GetReflection()->ReleaseMessage(attachment_.owner, attachment_.field);
    owned_ =
        released != nullptr ? std::unique_ptr<M>(static_cast<M*>(released)) : std::make_unique<M>();
    attachment_ = Attachment();
  }

  std::unique_ptr<M> owned_;
  Attachment attachment_;
};

}  // namespace msgkit
