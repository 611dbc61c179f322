#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Block-taking operations over arrays. Each calls the block once per element in order,
// on the calling thread, and returns a new array (or one element); the receiver is never
// changed, and an empty one never calls the block.
namespace quillet {

// The block's results, one per element.
template <typename Element, typename Block>
auto map(const std::vector<Element>& elements, Block&& block) {
  std::vector<std::decay_t<std::invoke_result_t<Block&, const Element&>>> results;
  results.reserve(elements.size());
  for (const Element& element : elements) results.push_back(block(element));
  return results;
}

// The block's results that are not nothing; the block returns a std::optional.
template <typename Element, typename Block>
auto compactMap(const std::vector<Element>& elements, Block&& block) {
  using Result = typename std::decay_t<std::invoke_result_t<Block&, const Element&>>::value_type;
  std::vector<Result> results;
  for (const Element& element : elements) {
    if (auto result = block(element)) results.push_back(std::move(*result));
  }
  return results;
}

// The elements for which the block answers true.
template <typename Element, typename Block>
std::vector<Element> filter(const std::vector<Element>& elements, Block&& block) {
  std::vector<Element> results;
  for (const Element& element : elements) {
    if (block(element)) results.push_back(element);
  }
  return results;
}

// The first element for which the block answers true; the block is not called for the
// elements after it.
template <typename Element, typename Block>
std::optional<Element> first(const std::vector<Element>& elements, Block&& block) {
  for (const Element& element : elements) {
    if (block(element)) return element;
  }
  return std::nullopt;
}

}  // namespace quillet
