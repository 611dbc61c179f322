// Feeds arbitrary bytes, as the account service might answer, through the serializer's
// three answer readers; an answer that reads must also write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "id_korvel_server2.pb.h"
#include "ledgra/LedgraSerializer.h"
#include "msgkit/Error.h"

namespace {

template <class M>
void expectStableRewrite(std::string_view bytes) {
  M message;
  try {
    message = M::parseFrom(bytes);
  } catch (const msgkit::Error&) {
    return;
  }
  const std::string once = message.SerializeAsString();
  if (M::parseFrom(once).SerializeAsString() != once) std::abort();
  message.getDescription("");
  message.hashValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace Proto = Com::Korvel::Id::Proto;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const ledgra::LedgraSerializer serializer;
  if (const auto signIn = serializer.parseSignInResponse(bytes); signIn && !signIn->account) {
    std::abort();
  }
  serializer.parseSignUpResponse(bytes);
  serializer.parseCaptchaResponse(bytes);
  expectStableRewrite<Proto::LoginToAccountResponse>(bytes);
  expectStableRewrite<Proto::CreateAccountResponse>(bytes);
  expectStableRewrite<Proto::CaptchaRequiredResponse>(bytes);
  return 0;
}
