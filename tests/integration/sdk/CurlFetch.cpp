/*
 * Runs one libcurl transfer and gathers its status, headers and body in a FetchResult. The two
 * callbacks see nothing but that result, through their user pointer, so curlFetch copies the abort
 * limit and the started flag into it before the transfer begins. The option strings and both lists
 * have to live until curl_easy_perform returns, so the lists are freed after it.
 */
#include "CurlFetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

namespace kv::test {

namespace {

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<FetchResult*>(user);
  r->body.append(data, size * n);
  if (r->bodyStarted) r->bodyStarted->store(true);
  // Returning fewer bytes than were offered makes curl stop with CURLE_WRITE_ERROR. The chunk is
  // already appended, so the body can be longer than the limit.
  if (r->abortAfter > 0 && r->body.size() >= r->abortAfter) return 0;
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto* r = static_cast<FetchResult*>(user);
  // Each status line starts a new header block, so headers of an interim response do not mix with
  // the final ones.
  if (line.rfind("HTTP/", 0) == 0) r->headers.clear();
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    // When a header name repeats, the last value wins.
    r->headers[name] = value;
  }
  return size * n;
}

}  // namespace

FetchResult curlFetch(const std::string& url, const FetchOptions& options) {
  FetchResult result;
  result.abortAfter = options.abortAfter;
  result.bodyStarted = options.bodyStarted;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : options.headers) headers = curl_slist_append(headers, h.c_str());
  const auto portStart = url.find(':', url.find("//")) + 1;
  const auto port = url.substr(portStart, url.find('/', portStart) - portStart);
  curl_slist* resolve = curl_slist_append(nullptr, ("localhost:" + port + ":127.0.0.1").c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  // Without this curl would fold "/../" out of the path before sending, and the tests for escaping
  // paths would not reach the server with them.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  if (!options.pinnedKey.empty()) {
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, options.pinnedKey.c_str());
    // With a pin and no CA file the certificate chain is not checked, which lets a self-signed
    // certificate through; the pinned key must still match.
    if (options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  }
  if (options.method == "HEAD") {
    // NOBODY makes curl stop after the headers. A mere custom HEAD verb would leave it waiting for
    // the announced body.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (options.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    if (options.method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x=1");
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  // A hang-up asked for through abortAfter is a result, not an error: the caller gets the part
  // received so far.
  if (rc == CURLE_WRITE_ERROR && options.abortAfter > 0) return result;
  if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
  return result;
}

}  // namespace kv::test
