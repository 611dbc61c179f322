/*
 * Builds the account service's requests as bytes and reads its three kinds of answer. Every
 * request passes through requestBytes, which runs a fill function on a fresh builder and writes
 * the built message with its own writer; a msgkit::Error anywhere in that becomes nothing. Sign-in
 * requests go through signInRequest first, which converts the brand and gives nothing for one the
 * schema lacks. Answers are read by parsed, which also turns a msgkit::Error into nothing, and
 * accounts in them are converted by AccountConversion and handed out as shared objects.
 */
#include "ledgra/LedgraSerializer.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "id_korvel_server2.pb.h"
#include "ledgra/AccountConversion.h"
#include "msgkit/Error.h"
#include "platform/frameworks/AccountCore/CurrentLocale.h"

namespace ledgra {

namespace {

namespace Proto = Com::Korvel::Id::Proto;
using platform::accountcore::AccountBrand;
using platform::accountcore::AccountCaptchaMetadata;
using platform::accountcore::AccountSerializingSignInResponse;
using platform::accountcore::CurrentLocale;
using platform::accountcore::Date;
using platform::accountcore::KoAccount;
using Bytes = platform::accountcore::AccountSerializing::Bytes;

// The message's bytes as its own writer puts them out.
template <class M>
Bytes bytesOf(const M& message) {
  Bytes out;
  {
    // The streams live in their own block so that their destructors run before `out` is returned;
    // they hand back unused buffer space, and until then `out` can hold unwritten trailing room.
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    message.writeTo(coded);
  }
  return out;
}

// The bytes of the request `fill` sets up in a new builder; nothing when the message
// runtime reports a failure.
template <class M, class Fill>
std::optional<Bytes> requestBytes(Fill&& fill) {
  try {
    typename M::Builder request;
    // An error thrown by the fill or by build ends here, so a caller sees nothing rather than an
    // exception.
    std::forward<Fill>(fill)(request);
    return bytesOf(request.build());
  } catch (const msgkit::Error&) {
    return std::nullopt;
  }
}

// Every sign-in carries the ticket types to issue and the brand besides its credential,
// which `setCredential` puts into the request.
template <class SetCredential>
std::optional<Bytes> signInRequest(const std::vector<std::string>& ticketTypesToGenerate,
                                   AccountBrand brand, SetCredential&& setCredential) {
  // The brand is checked before any builder exists, so an unknown brand builds no request at all.
  const std::optional<Proto::Brand> schemaBrand = AccountConversion::schemaBrand(brand);
  if (!schemaBrand) return std::nullopt;
  return requestBytes<Proto::LoginToAccountRequest>([&](Proto::LoginToAccountRequest::Builder& r) {
    // Ticket types and brand are set before the credential; setCredential then adds its own fields
    // to the same builder.
    r.setTicketTypesToGenerate(ticketTypesToGenerate).setBrand(*schemaBrand);
    std::forward<SetCredential>(setCredential)(r);
  });
}

// A captcha answer needs both of its parts; an empty text counts as given.
std::optional<Proto::CaptchaAnswer> captchaAnswer(const std::optional<std::string>& captchaId,
                                                  const std::optional<std::string>& captchaText) {
  // An id without its text, or a text without its id, gives no answer, and the request goes out
  // without a captcha answer rather than failing.
  if (!captchaId || !captchaText) return std::nullopt;
  return Proto::CaptchaAnswer::getBuilder().setId(*captchaId).setAnswer(*captchaText).build();
}

// Milliseconds since 1970, truncated toward zero; nothing when no 64-bit count exists.
std::optional<std::int64_t> millisecondsSince1970(Date date) {
  // For example, 1.0009 seconds gives 1000.9 and then 1000, and -0.0015 seconds gives -1.5 and
  // then -1.
  const double milliseconds = std::trunc(date.timeIntervalSince1970() * 1000.0);
  // 2^63 is exact in a double, and every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  // -2^63 fits an int64 but 2^63 does not, hence the closed lower and open upper bound; an
  // infinity fails too.
  if (!(milliseconds >= -kLimit && milliseconds < kLimit)) return std::nullopt;  // NaN too
  return static_cast<std::int64_t>(milliseconds);
}

template <class M>
std::optional<M> parsed(std::string_view data) {
  try {
    // Bytes that do not read as M throw msgkit::Error, which becomes nothing here.
    return M::parseFrom(data);
  } catch (const msgkit::Error&) {
    return std::nullopt;
  }
}

std::shared_ptr<KoAccount> sharedAccount(const Proto::Account& account) {
  return std::make_shared<KoAccount>(AccountConversion::koAccount(account));
}

}  // namespace

// A null logger falls back to the global one, so logger_ is set whenever the global logger is.
LedgraSerializer::LedgraSerializer(std::shared_ptr<platform::Logger> logger)
    : logger_(logger ? std::move(logger) : platform::Logger::global()) {}

std::optional<Bytes> LedgraSerializer::makeSignInRequest(
    const std::string& email, const std::string& password,
    const std::optional<std::string>& captchaId, const std::optional<std::string>& captchaText,
    const std::vector<std::string>& ticketTypesToGenerate, AccountBrand brand) const {
  return signInRequest(ticketTypesToGenerate, brand, [&](Proto::LoginToAccountRequest::Builder& r) {
    r.setEmailCredentials(Proto::LoginEmailCredentials::getBuilder()
                              .setUsername(email)
                              .setPassword(password)
                              .build());
    if (auto answer = captchaAnswer(captchaId, captchaText)) r.setCaptchaAnswer(std::move(*answer));
  });
}

std::optional<Bytes> LedgraSerializer::makeSignInRequest(
    const std::string& ticket, const std::optional<std::string>& ticketType,
    const std::vector<std::string>& ticketTypesToGenerate, AccountBrand brand) const {
  return signInRequest(ticketTypesToGenerate, brand, [&](Proto::LoginToAccountRequest::Builder& r) {
    Proto::LoginTicketCredentials::Builder credentials;
    credentials.setTicket(ticket);
    // The ticket type is set only when given, so without one the field stays unset.
    if (ticketType) credentials.setTicketType(*ticketType);
    r.setLoginTicketCredentials(credentials.build());
  });
}

std::optional<Bytes> LedgraSerializer::makeGoogleSignInRequest(
    const std::string& token, const std::string& name, const std::string& imageURL,
    const std::vector<std::string>& ticketTypesToGenerate, AccountBrand brand) const {
  return signInRequest(ticketTypesToGenerate, brand, [&](Proto::LoginToAccountRequest::Builder& r) {
    const Proto::GoogleCredentialsIdToken idToken = Proto::GoogleCredentialsIdToken::getBuilder()
                                                        .setIdToken(token)
                                                        .setName(name)
                                                        .setImageUrl(imageURL)
                                                        .build();
    r.setGoogleCredentials(
        Proto::GoogleCredentials::getBuilder().setIdTokenCredentials(idToken).build());
  });
}

std::optional<Bytes> LedgraSerializer::makeFacebookSignInRequest(
    const std::string& token, Date expirationDate,
    const std::vector<std::string>& ticketTypesToGenerate, AccountBrand brand) const {
  // The expiration is converted before the brand is checked; a date out of range, or NaN, gives
  // nothing.
  const std::optional<std::int64_t> expiration = millisecondsSince1970(expirationDate);
  if (!expiration) return std::nullopt;
  return signInRequest(ticketTypesToGenerate, brand, [&](Proto::LoginToAccountRequest::Builder& r) {
    r.setFacebookCredentials(Proto::FacebookCredentials::getBuilder()
                                 .setToken(token)
                                 .setTokenExpirationTime(*expiration)
                                 .build());
  });
}

std::optional<Bytes> LedgraSerializer::makeSignUpRequest(
    const std::string& email, const std::string& password,
    const std::optional<std::string>& captchaId, const std::optional<std::string>& captchaText,
    AccountBrand brand) const {
  // The same brand check as signInRequest, but here the brand is set after the credentials and
  // captcha answer.
  const std::optional<Proto::Brand> schemaBrand = AccountConversion::schemaBrand(brand);
  if (!schemaBrand) return std::nullopt;
  return requestBytes<Proto::CreateAccountRequest>([&](Proto::CreateAccountRequest::Builder& r) {
    r.setEmailCredentials(Proto::CreateEmailCredentials::getBuilder()
                              .setEmail(email)
                              .setPassword(password)
                              .setLocale(CurrentLocale::identifier())
                              .build());
    if (auto answer = captchaAnswer(captchaId, captchaText)) r.setCaptchaAnswer(std::move(*answer));
    r.setBrand(*schemaBrand);
  });
}

std::optional<Bytes> LedgraSerializer::makeRevokeTicketRequest(
    const std::string& ticketValue) const {
  // No brand and no captcha answer: the request carries only the ticket.
  return requestBytes<Proto::RevokeTicketRequest>(
      [&](Proto::RevokeTicketRequest::Builder& r) { r.setTicket(ticketValue); });
}

std::optional<AccountSerializingSignInResponse> LedgraSerializer::parseSignInResponse(
    std::string_view data) const {
  const auto response = parsed<Proto::LoginToAccountResponse>(data);
  // An answer that parses but holds no account counts as a failure, so a returned response always
  // has an account.
  if (!response || !response->hasAccount()) return std::nullopt;
  AccountSerializingSignInResponse out{sharedAccount(response->account()), {}};
  // The schema reports a signed count; the cast only serves reserve and does not change what is
  // kept.
  out.tickets.reserve(static_cast<std::size_t>(response->tickets().size()));
  for (const Proto::Ticket& ticket : response->tickets()) {
    // Each ticket becomes one (type, value) entry, in the order the answer lists them.
    out.tickets.emplace_back(ticket.type(), ticket.ticket());
  }
  return out;
}

std::shared_ptr<KoAccount> LedgraSerializer::parseSignUpResponse(std::string_view data) const {
  const auto response = parsed<Proto::CreateAccountResponse>(data);
  // Unreadable bytes and an answer without an account both give a null pointer.
  if (!response || !response->hasAccount()) return nullptr;
  return sharedAccount(response->account());
}

std::optional<AccountCaptchaMetadata> LedgraSerializer::parseCaptchaResponse(
    std::string_view data) const {
  const auto response = parsed<Proto::CaptchaRequiredResponse>(data);
  if (!response) return std::nullopt;
  // Any answer that parses is accepted; no field is checked for presence, so a missing field reads
  // as whatever its getter returns.
  return AccountCaptchaMetadata{response->pictureUrl(), response->id()};
}

}  // namespace ledgra
