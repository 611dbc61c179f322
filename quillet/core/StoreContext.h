#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/runtime/Result.h"

namespace quillet {

// The key store's shared secret context: 256 bytes derived on every start from two
// files of random bytes in an application group's container, so that the stored keys
// are bound to this installation. The derived value is never kept anywhere.
//
// Errors are in the domain "QVX" with a code naming the failing step.
inline constexpr const char* kStoreContextErrorDomain = "QVX";
// The group whose container holds the seed files.
inline constexpr const char* kStoreContextGroup = "3WQ9PLM2XC.group.com.korvel.osx";

// The key handed to the key store.
platform::Result<std::string> storeContextData(std::string_view group = kStoreContextGroup);
// The same derivation for disk data, from a seed file of its own.
platform::Result<std::string> diskContextData(std::string_view group = kStoreContextGroup);
// `size` random bytes kept in the container file `name`, made on first use. The caller
// should wipe them once used.
platform::Result<std::string> contextFileBytes(std::string_view group, const std::string& name,
                                               std::size_t size);

}  // namespace quillet
