#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// Header lines in the order they were sent or received; names keep their case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// First value of the header `name` (compared without case), or none.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);
// Every value of the header `name`, in order.
std::vector<std::string> findHeaders(const HttpHeaders& headers, std::string_view name);

// How the body of an answer is taken.
enum class HttpResponseType {
  automatic,  // JSON when the content type is a JSON type, otherwise UTF-8 text
  json,       // decoded as JSON whatever the content type
  text,       // UTF-8 text; malformed sequences become U+FFFD
  bytes,      // the raw bytes
  file,       // streamed into HttpRequest::destination
  discard,    // read and dropped
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final answer, after redirects
  std::string url;      // the address that gave the final answer
  // Text or raw bytes; for JSON answers the text that was decoded. Empty in file mode.
  std::string body;
  bool isJson = false;
  nlohmann::ordered_json json;  // when isJson
  std::filesystem::path file;   // file mode: where the body now is
  std::uint64_t bodySize = 0;   // bytes of body received (after content decoding)

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
  std::vector<std::string> headerValues(std::string_view name) const { return findHeaders(headers, name); }
};

}  // namespace kv
