#include "Paths.h"

#include <cstdlib>

namespace platform::paths {

std::string root() {
  const char* value = std::getenv("VYRTULNET_ROOT");
  std::string result = (value && *value) ? value : "/";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string resolve(std::string_view productPath) {
  if (productPath.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    std::string result = (home && *home) ? home : "/";
    if (result.back() != '/') result += '/';
    result += productPath.substr(2);
    return result;
  }
  if (!productPath.starts_with('/')) return std::string(productPath);
  const std::string prefix = root();
  if (prefix == "/") return std::string(productPath);
  return prefix + std::string(productPath);
}

}  // namespace platform::paths
