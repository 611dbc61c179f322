/*
 * Sends one envelope to the collector with libcurl and turns the outcome into a keep-or-drop
 * answer for the cache. pemmit_send stamps the records, serializes them and posts the bytes with a
 * time limit that grows with their size. The write callback collects a capped copy of the answer,
 * and the header callback raises an acknowledgement flag. The transfer result, the acknowledgement
 * from header or body, and the HTTP status are then checked in that order.
 */
#include "pemmit-send/Delivery.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/runtime/EscapedText.h"
#include "platform/runtime/SysLog.h"

namespace pemmit {
namespace {

constexpr char header_name[] = "X-QRX-Receiver-Ack:";
constexpr std::string_view kBodyAcknowledgement = "receiver-ack:";
constexpr long kBaseTimeoutMs = 10'000;
constexpr long kMaxTimeoutMs = 30'000;
constexpr long kConnectTimeoutMs = 5'000;
// Longest collector answer that is copied into the log.
constexpr std::size_t kMaxLoggedBody = 255;

// Only the flagged address families are written; send_time is overwritten on every attempt, so a
// resent envelope carries its latest send time.
void stamp(proto::Envelope* envelope, const ConnectionAddress& address, std::int64_t now) {
  for (proto::Record& record : *envelope->mutable_record()) {
    proto::Connection* connection = record.mutable_connection();
    connection->set_origin(proto::ORIGIN_CLIENT);
    connection->set_send_time(now);
    if (address.connection_ip_set) {
      connection->set_ip(address.connection_ip.data(), address.connection_ip.size());
    }
    if (address.connection_ip6_set) {
      connection->set_ip6(address.connection_ip6.data(), address.connection_ip6.size());
    }
  }
}

// The body is searched as zero-terminated text, so nothing after a NUL byte counts.
bool bodyAcknowledges(const std::string& body) {
  // Lower-cases a copy, so "receiver-ack:" matches in any letter case anywhere in the body, unlike
  // the header check.
  std::string text(body.c_str());
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(kBodyAcknowledgement) != std::string::npos;
}

bool loggableBody(const std::string& body) {
  // Empty answers and answers over 255 bytes are not logged at all, rather than cut.
  return !body.empty() && body.size() <= kMaxLoggedBody;
}

struct EasyHandleCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCleanup>;

}  // namespace

long pemmit_total_timeout_ms(std::size_t bodySize) {
  const std::size_t extra = bodySize / 10;
  // A body of 50,000 bytes gives 10,000 + 5,000 = 15,000 ms; from 200,000 bytes on, extra reaches
  // the 20,000 ms span and the limit stays at 30,000 ms. Comparing before adding keeps a huge size
  // from overflowing long.
  if (extra >= static_cast<std::size_t>(kMaxTimeoutMs - kBaseTimeoutMs)) return kMaxTimeoutMs;
  return kBaseTimeoutMs + static_cast<long>(extra);
}

std::size_t pemmit_write_callback(char* data, std::size_t size, std::size_t count, void* body) {
  const std::size_t length = size * count;
  auto* kept = static_cast<std::string*>(body);
  // With 65,000 bytes kept, a 1,000-byte chunk adds 536 and stops there; taking the min of the
  // kept size keeps the unsigned subtraction from wrapping.
  const std::size_t room = kMaxResponseBytes - std::min(kMaxResponseBytes, kept->size());
  kept->append(data, std::min(length, room));
  // All of it counts as taken, so that a long answer still ends the transfer normally.
  return length;
}

std::size_t pemmit_header_callback(char* line, std::size_t size, std::size_t count,
                                   void* acknowledged) {
  const std::size_t length = size * count;
  constexpr std::size_t kNameLength = sizeof header_name - 1;
  // The length check keeps memcmp inside short header lines such as the final blank one.
  if (length >= kNameLength && std::memcmp(line, header_name, kNameLength) == 0) {
    *static_cast<bool*>(acknowledged) = true;
  }
  return length;
}

bool pemmit_send(proto::Envelope* envelope, const CollectorTarget& target,
                 const ConnectionAddress& address, std::int64_t now) {
  // An empty envelope is done with at once, without stamping or a request.
  if (envelope->record_size() == 0) return true;
  stamp(envelope, address, now);

  std::string request;
  if (!envelope->SerializeToString(&request)) {
    platform::syslogLine(LOG_ERR, "pemmit_send: Pemmit::Envelope::SerializeToString() failed.");
    // Returned as done: an envelope that cannot be serialized would fail the same way on every
    // retry.
    return true;
  }

  EasyHandle handle(curl_easy_init());
  if (!handle) {
    platform::syslogLine(LOG_ERR, "pemmit_send: curl_easy_init() failed.");
    return false;
  }
  std::string response;
  bool acknowledged = false;
  CURL* const curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, pemmit_total_timeout_ms(request.size()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, pemmit_write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, pemmit_header_callback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &acknowledged);
  // Over HTTP/2 header names arrive in lower case, and the acknowledgement header is
  // matched with its letter case: every send would then look undelivered and be sent
  // again.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (!target.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, target.caFile.c_str());

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The status is read before the handle is freed; request outlives the transfer because
  // CURLOPT_POSTFIELDS does not copy it.
  handle.reset();

  if (result != CURLE_OK) {
    platform::syslogf(LOG_ERR, "pemmit_send: curl_easy_perform() failed [%d]",
                      static_cast<int>(result));
    return false;
  }
  // An answer without acknowledgement counts as undelivered even with status 200.
  if (!acknowledged && !bodyAcknowledges(response)) {
    platform::syslogLine(LOG_ERR, "pemmit_send: 'Receiver-Ack:' value not present.");
    return false;
  }
  if (status == 200) return true;
  // The collector's answer goes to root's log: it must not be able to write lines there.
  const std::string loggedBody = loggableBody(response) ? platform::escapedText(response) : "";
  if (status == 413) {
    if (!loggedBody.empty()) {
      platform::syslogf(LOG_ERR, "pemmit_send: Request Entity Too Large. %s", loggedBody.c_str());
    } else {
      platform::syslogLine(LOG_ERR, "pemmit_send: Request Entity Too Large.");
    }
    // Too large is final: sending the same envelope again would be refused again.
    return true;
  }
  platform::syslogf(LOG_WARNING, "pemmit_send: HTTP status %ld", status);
  if (!loggedBody.empty()) {
    platform::syslogf(LOG_ERR, "pemmit_send: Server diagnostics: %s", loggedBody.c_str());
  }
  // Server errors 500 to 599 keep the envelope for another try; any other status, such as 400 or
  // 302, drops it.
  return status < 500 || status > 599;
}

}  // namespace pemmit
