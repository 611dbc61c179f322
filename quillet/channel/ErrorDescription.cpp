/*
 * Picks the text a log line shows for an error, never an empty one.
 */
#include "quillet/channel/ErrorDescription.h"

namespace quillet {

std::string errorDescription(const platform::Error& error) {
  return error.description.empty() ? error.fullDescription() : error.description;
}

}  // namespace quillet
