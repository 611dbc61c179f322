#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet {

// The actions of one object that callers may invoke by name with a list of values (the
// remotely configured notifications name theirs as a selector and its arguments). Only
// actions registered here can be invoked, and only with arguments that match their
// parameters in number and type. Actions are registered before the registry is shared
// between threads.
class ActionRegistry {
 public:
  using Arguments = std::vector<platform::PropertyValue>;

  // Registers `action` under `selector`; its parameter types are among bool,
  // std::int64_t, double, std::string, the PropertyValue containers and PropertyValue
  // itself (any value). A later registration under the same name replaces it.
  template <typename... Parameters>
  void add(std::string selector, std::function<void(Parameters...)> action) {
    actions_.insert_or_assign(
        std::move(selector),
        [action = std::move(action)](std::string_view name,
                                     const Arguments& arguments) -> platform::OptionalError {
          if (arguments.size() != sizeof...(Parameters)) {
            return mismatch(name, "takes " + std::to_string(sizeof...(Parameters)) +
                                      " arguments, got " + std::to_string(arguments.size()));
          }
          return invoke<std::decay_t<Parameters>...>(action, name, arguments,
                                                     std::index_sequence_for<Parameters...>());
        });
  }

  bool respondsToSelector(std::string_view selector) const;
  // Runs the action with the arguments in order; its result, if any, is dropped. An
  // unknown selector or unfit arguments run nothing and give an error.
  platform::OptionalError performSelector(std::string_view selector,
                                          const Arguments& arguments) const;

 private:
  using Invoker = std::function<platform::OptionalError(std::string_view, const Arguments&)>;

  static platform::Error mismatch(std::string_view selector, const std::string& what);

  template <typename Parameter>
  static std::optional<Parameter> argumentAs(const platform::PropertyValue& value) {
    if constexpr (std::is_same_v<Parameter, platform::PropertyValue>) {
      return value;
    } else if constexpr (std::is_same_v<Parameter, bool>) {
      return value.asBool();
    } else if constexpr (std::is_same_v<Parameter, std::int64_t>) {
      return value.asInteger();
    } else if constexpr (std::is_same_v<Parameter, double>) {
      return value.asReal();
    } else if constexpr (std::is_same_v<Parameter, std::string>) {
      return value.asString() ? std::optional(*value.asString()) : std::nullopt;
    } else if constexpr (std::is_same_v<Parameter, platform::PropertyValue::Array>) {
      return value.asArray() ? std::optional(*value.asArray()) : std::nullopt;
    } else if constexpr (std::is_same_v<Parameter, platform::PropertyValue::Dictionary>) {
      return value.asDictionary() ? std::optional(*value.asDictionary()) : std::nullopt;
    } else {
      static_assert(std::is_same_v<Parameter, platform::PropertyValue::Data>,
                    "unsupported action parameter type");
      return value.asData() ? std::optional(*value.asData()) : std::nullopt;
    }
  }

  template <typename... Parameters, typename Action, std::size_t... Index>
  static platform::OptionalError invoke(const Action& action, std::string_view selector,
                                        const Arguments& arguments, std::index_sequence<Index...>) {
    std::tuple<std::optional<Parameters>...> converted{argumentAs<Parameters>(arguments[Index])...};
    // Counts up to the first argument that does not fit (1-based).
    std::size_t position = 0;
    const bool allFit = (true && ... && (++position, std::get<Index>(converted).has_value()));
    if (!allFit) {
      return mismatch(selector, "argument " + std::to_string(position) + " has the wrong type");
    }
    action(std::move(*std::get<Index>(converted))...);
    return std::nullopt;
  }

  std::map<std::string, Invoker, std::less<>> actions_;
};

}  // namespace quillet
