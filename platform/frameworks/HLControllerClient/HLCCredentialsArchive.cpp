/*
 * Converts a credentials record to and from a keyed archive of kind HLCCredentials. archive always
 * stores the method and expiry and stores each optional field only when it is set; unarchive
 * insists on the first two with their exact types and treats an absent or null optional field as
 * unset.
 */
#include "platform/frameworks/HLControllerClient/HLCCredentialsArchive.h"

#include <limits>
#include <utility>

#include "platform/archive/KeyedArchive.h"

namespace platform::frameworks::hlc {
namespace {

constexpr const char* kAuthenticationMethod = "authenticationMethod";
constexpr const char* kValidUntil = "credentialsValidUntilTs";
constexpr const char* kKeystore = "pkcsKeystore";
constexpr const char* kPkcsPassword = "pkcsPassword";
constexpr const char* kPassword = "password";

// False when the field is there with another type.
bool readText(const ArchiveValue::Object& object, const char* key,
              std::optional<std::string>& target) {
  const ArchiveValue* field = object.field(key);
  // An absent or null field leaves the target as it was and counts as success.
  if (field == nullptr || field->isNull()) return true;
  const PropertyValue* property = field->asProperty();
  const std::string* text = property ? property->asString() : nullptr;
  if (text == nullptr) return false;
  target = *text;
  return true;
}

}  // namespace

std::optional<std::string> HLCCredentialsArchive::archive(const HLCCredentials& credentials) {
  ArchiveValue::Object object{kKind};
  object.fields[kAuthenticationMethod] = PropertyValue(credentials.authenticationMethod);
  object.fields[kValidUntil] = PropertyValue(credentials.credentialsValidUntilTs);
  // Unset optional fields are left out entirely rather than stored as null.
  if (credentials.pkcsKeystore) object.fields[kKeystore] = PropertyValue(*credentials.pkcsKeystore);
  if (credentials.pkcsPassword)
    object.fields[kPkcsPassword] = PropertyValue(*credentials.pkcsPassword);
  if (credentials.password) object.fields[kPassword] = PropertyValue(*credentials.password);
  return KeyedArchive::encode(ArchiveValue(std::move(object)));
}

std::shared_ptr<HLCCredentials> HLCCredentialsArchive::unarchive(std::string_view bytes) {
  const auto decoded = KeyedArchive::decode(bytes, {kKind});
  const ArchiveValue::Object* object = decoded ? decoded->asObject(kKind) : nullptr;
  if (object == nullptr) return nullptr;
  auto credentials = std::make_shared<HLCCredentials>();

  const ArchiveValue* method = object->field(kAuthenticationMethod);
  const auto methodValue =
      method && method->asProperty() ? method->asProperty()->asInteger() : std::nullopt;
  // A method stored as anything but an integer, or outside the 32-bit signed range such as
  // 2147483648, rejects the whole record.
  if (!methodValue || *methodValue < std::numeric_limits<std::int32_t>::min() ||
      *methodValue > std::numeric_limits<std::int32_t>::max()) {
    return nullptr;
  }
  credentials->authenticationMethod = static_cast<std::int32_t>(*methodValue);

  const ArchiveValue* validUntil = object->field(kValidUntil);
  const auto validUntilValue = validUntil && validUntil->asProperty()
                                   ? validUntil->asProperty()->asUnsignedInteger()
                                   : std::nullopt;
  // A missing expiry rejects the record rather than leaving it at zero, which would read as long
  // expired.
  if (!validUntilValue) return nullptr;
  credentials->credentialsValidUntilTs = *validUntilValue;

  if (const ArchiveValue* keystore = object->field(kKeystore); keystore && !keystore->isNull()) {
    const PropertyValue* property = keystore->asProperty();
    const PropertyValue::Data* data = property ? property->asData() : nullptr;
    // A keystore present with a non-data type rejects the record, unlike an absent one.
    if (data == nullptr) return nullptr;
    credentials->pkcsKeystore = *data;
  }
  // Either password having the wrong type rejects the record; the short-circuit skips the second
  // read once the first fails.
  if (!readText(*object, kPkcsPassword, credentials->pkcsPassword) ||
      !readText(*object, kPassword, credentials->password)) {
    return nullptr;
  }
  return credentials;
}

}  // namespace platform::frameworks::hlc
