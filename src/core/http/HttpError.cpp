/*
 * Turns failure kinds into their text names and builds the error object that carries the details
 * of a failed request.
 */
#include "core/http/HttpError.h"

namespace kv {

std::string_view httpFailureKindName(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::connectionTimeout:
      return "connectionTimeout";
    case HttpFailureKind::receiveTimeout:
      return "receiveTimeout";
    case HttpFailureKind::badResponse:
      return "badResponse";
    case HttpFailureKind::tls:
      return "tls";
    // With no default label, compilers can warn when a new enumerator is left out here; "other"
    // and values outside the enum both reach the return below.
    case HttpFailureKind::other:
      break;
  }
  return "other";
}

HttpError::HttpError(HttpFailureKind kind, const std::string& text, std::optional<int> status,
                     std::optional<std::string> underlying, std::optional<std::string> message,
                     std::shared_ptr<const HttpResponse> response)
    : Error(text),
      kind_(kind),
      status_(status),
      underlying_(std::move(underlying)),
      message_(std::move(message)),
      response_(std::move(response)) {}

}  // namespace kv
