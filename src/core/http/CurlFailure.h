#pragma once
#include <curl/curl.h>

#include <string>

namespace kv {

// The address as error texts show it: no credentials, query or fragment, which may carry secrets;
// `originOnly` drops the path too.
std::string displayUrl(const std::string& url, bool originOnly = false);

// "curl N (text)" for a curl result code.
std::string curlCodeText(CURLcode code);

// Whether a curl result code is a TLS failure (handshake, verification, certificates).
bool isTlsFailure(CURLcode code);

}  // namespace kv
