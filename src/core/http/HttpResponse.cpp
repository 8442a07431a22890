/*
 * Looks up header values in a list of name and value pairs, without regard to case in the names.
 */
#include "core/http/HttpResponse.h"

#include <strings.h>

namespace kv {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  // Equal sizes come first: they stop "Content" from matching "Content-Type" and keep strncasecmp
  // inside both views.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> findHeaders(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) out.push_back(v);
  }
  return out;
}

}  // namespace kv
