#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillet::session {

// Commits and applies the network services given as identifier and user-defined name, as
// the system's preferences would hold them; a failure is a test failure.
void applyServices(const std::vector<std::pair<std::string, std::string>>& services);

}  // namespace quillet::session
