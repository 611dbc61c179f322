/*
 * Wraps one HTTP request in a libcurl easy handle for a multi handle to run. create() builds the
 * header list and sets the options. While the transfer runs, curl calls appendBody and
 * appendHeader, which fill the body sink and response headers held in the object. result() then
 * turns curl's final code into a response or an Error. hostOf gives the lowercased host:port that
 * names the connection the request holds.
 */
#include "platform/frameworks/URLSessionNetworking/CurlTransfer.h"

#include <cctype>
#include <string_view>
#include <utility>

namespace platform::urlsession {
namespace {

std::string_view trimmed(std::string_view text) {
  // The unsigned char cast keeps isspace defined for bytes above 127.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

Error curlError(CURLcode code, const char* detail) {
  // Prefers the text curl wrote into the error buffer and falls back to curl's generic text for
  // the code when the buffer is still empty.
  return Error{NetworkFetching::kNetworkingErrorDomain, static_cast<long>(code),
               detail[0] != '\0' ? detail : curl_easy_strerror(code)};
}

// "host:port", the port filled in from the scheme; an address curl cannot read is its
// own host (the request fails at once anyway).
std::string hostOf(const std::string& url) {
  struct UrlDeleter {
    void operator()(CURLU* parsed) const { curl_url_cleanup(parsed); }
  };
  struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
  };
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return url;
  }
  char* host = nullptr;
  char* port = nullptr;
  const CURLUcode hostRead = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  // Each string curl hands out is owned at once, so it is freed on every return below.
  const std::unique_ptr<char, CurlStringDeleter> ownedHost(host);
  const CURLUcode portRead = curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  const std::unique_ptr<char, CurlStringDeleter> ownedPort(port);
  if (hostRead != CURLUE_OK || portRead != CURLUE_OK) return url;
  std::string key(host);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key + ":" + port;
}

}  // namespace

Result<std::unique_ptr<CurlTransfer>> CurlTransfer::create(
    Request request, std::optional<std::size_t> maxBodyBytes) {
  std::unique_ptr<CurlTransfer> transfer(new CurlTransfer(std::move(request), maxBodyBytes));
  if (!transfer->handle_) return curlError(CURLE_FAILED_INIT, "");
  for (const auto& [name, value] : transfer->request_.headers) {
    const std::string line = name + ": " + value;
    // curl_slist_append returns the list's head, which is the current head once the list is
    // non-empty. On failure the old list stays owned and freed.
    curl_slist* extended = curl_slist_append(transfer->headerList_.get(), line.c_str());
    if (extended == nullptr) return curlError(CURLE_OUT_OF_MEMORY, "");
    // Released first so that reset() does not free the list that extended still heads.
    transfer->headerList_.release();
    transfer->headerList_.reset(extended);
  }

  CURL* curl = transfer->handle_.get();
  curl_easy_setopt(curl, CURLOPT_URL, transfer->request_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals, which a multithreaded process cannot share.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A request that ends while its name is still being resolved leaves the resolver's
  // thread to finish on its own instead of waiting for an answer that may never come.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer->headerList_.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlTransfer::appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer->sink_);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlTransfer::appendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer->response_.headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer->errorText_);
  if (const auto& body = transfer->request_.postBody) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl does not copy POSTFIELDS. The body therefore lives in request_, which stays unchanged
    // for the transfer's life.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  return transfer;
}

// host_ is built from request_.url, not from the moved-from parameter, which is why request_ is
// declared first.
CurlTransfer::CurlTransfer(Request request, std::optional<std::size_t> maxBodyBytes)
    : request_(std::move(request)),
      host_(hostOf(request_.url)),
      handle_(curl_easy_init()),
      sink_{.body = {}, .limit = maxBodyBytes, .cut = false} {}

Result<HttpResponse> CurlTransfer::result(CURLcode code) {
  // A body cut at the limit is an answer, not a failure.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink_.cut)) {
    return curlError(code, errorText_);
  }
  // response_ is moved out, so result() gives the response once.
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &response_.statusCode);
  HttpResponse response = std::move(response_);
  // A response with no body bytes keeps body empty rather than an empty string.
  if (!sink_.body.empty()) response.body = std::move(sink_.body);
  return response;
}

std::size_t CurlTransfer::appendBody(char* data, std::size_t size, std::size_t count,
                                     void* context) {
  auto& sink = *static_cast<BodySink*>(context);
  const std::size_t length = size * count;
  // The limit is checked against the room left, which cannot go negative because the body never
  // passes the limit. With a limit of 10, 8 bytes held and 5 arriving, 2 are kept and cut is set.
  // Returning 0 then makes curl end with CURLE_WRITE_ERROR.
  if (sink.limit && length > *sink.limit - sink.body.size()) {
    sink.body.append(data, *sink.limit - sink.body.size());
    sink.cut = true;
    return 0;  // ends the transfer; nothing more is read
  }
  sink.body.append(data, length);
  return length;
}

// Keeps the header lines of the last answer only (a redirect or a 100 answer starts anew).
std::size_t CurlTransfer::appendHeader(char* data, std::size_t size, std::size_t count,
                                       void* context) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(context);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers[std::string(trimmed(line.substr(0, colon)))] =
        std::string(trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

}  // namespace platform::urlsession
