/*
 * Holds a description and a list of trusted programs, and checks a caller's path against that
 * list. Converts to and from a dictionary with Description and TrustedExecutables keys.
 */
#include "platform/keychain/AccessList.h"

#include <algorithm>

namespace platform::keychain {
namespace {

constexpr const char* kDescriptionKey = "Description";
constexpr const char* kTrustedKey = "TrustedExecutables";

}  // namespace

AccessList::AccessList(std::string description, std::vector<TrustedApplication> trusted)
    : description_(std::move(description)), trusted_(std::move(trusted)) {}

bool AccessList::permits(const std::string& executable) const {
  // An empty path never matches. Otherwise the check is exact string equality with each stored
  // executable.
  return !executable.empty() &&
         std::any_of(trusted_.begin(), trusted_.end(), [&](const TrustedApplication& application) {
           return application.executable() == executable;
         });
}

PropertyValue AccessList::toProperty() const {
  PropertyValue::Array trusted;
  for (const TrustedApplication& application : trusted_)
    trusted.emplace_back(application.executable());
  return PropertyValue::Dictionary{{kDescriptionKey, description_},
                                   {kTrustedKey, std::move(trusted)}};
}

std::optional<AccessList> AccessList::fromProperty(const PropertyValue& value) {
  const PropertyValue* description = value.find(kDescriptionKey);
  const PropertyValue* trusted = value.find(kTrustedKey);
  // A missing key or a value of the wrong type rejects the whole entry.
  if (!description || !description->asString() || !trusted || !trusted->asArray()) {
    return std::nullopt;
  }
  std::vector<TrustedApplication> applications;
  for (const PropertyValue& entry : *trusted->asArray()) {
    // One non-string path rejects the whole list rather than dropping only that entry.
    if (!entry.asString()) return std::nullopt;
    applications.push_back(TrustedApplication::fromStoredPath(*entry.asString()));
  }
  return AccessList(*description->asString(), std::move(applications));
}

}  // namespace platform::keychain
