/*
 * Turns addresses and curl result codes into texts and a yes-or-no class for error reporting.
 */
#include "core/http/CurlFailure.h"

namespace kv {

std::string displayUrl(const std::string& url, bool originOnly) {
  CURLU* u = curl_url();
  std::string out;
  // The flag lets addresses with schemes curl cannot transfer parse as well, so they are still
  // shown.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    const auto part = [&](CURLUPart which) {
      char* v = nullptr;
      std::string s;
      // A part the address lacks makes curl_url_get() fail and leaves the text empty; curl_free()
      // accepts the null.
      if (curl_url_get(u, which, &v, 0) == CURLUE_OK && v) s = v;
      curl_free(v);
      return s;
    };
    out = part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST);
    if (auto port = part(CURLUPART_PORT); !port.empty()) out += ":" + port;
    if (!originOnly) out += part(CURLUPART_PATH);
  } else {
    // The text is not echoed, since without parsing its credentials could not be cut out.
    out = url.empty() ? "(no address)" : "(invalid address)";
  }
  curl_url_cleanup(u);
  return out;
}

std::string curlCodeText(CURLcode code) {
  return "curl " + std::to_string(static_cast<int>(code)) + " (" + curl_easy_strerror(code) + ")";
}

bool isTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

}  // namespace kv
