#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Errors.h"
#include "core/http/HttpResponse.h"

namespace kv {

enum class HttpFailureKind {
  connectionTimeout,  // no connection (TCP and TLS) within the connection time-out
  receiveTimeout,     // no response data within the receive time-out
  badResponse,        // an answer whose status the request does not accept
  tls,                // TLS handshake or certificate failure
  other,              // any other transport failure, or a request that cannot be sent
};

// "connectionTimeout", "receiveTimeout", "badResponse", "tls", "other".
std::string_view httpFailureKindName(HttpFailureKind kind);

// A failed request of the shell HTTP client. what() is the text form callers show and log.
class HttpError : public Error {
 public:
  HttpError(HttpFailureKind kind, const std::string& text, std::optional<int> status = std::nullopt,
            std::optional<std::string> underlying = std::nullopt, std::optional<std::string> message = std::nullopt,
            std::shared_ptr<const HttpResponse> response = nullptr);

  HttpFailureKind kind() const { return kind_; }
  std::optional<int> status() const { return status_; }
  // The transport's own error (for example the curl error), when there is one.
  const std::optional<std::string>& underlying() const { return underlying_; }
  // The transport's detail message, when there is one.
  const std::optional<std::string>& message() const { return message_; }
  // The answer, for bad responses.
  const std::shared_ptr<const HttpResponse>& response() const { return response_; }

 private:
  HttpFailureKind kind_;
  std::optional<int> status_;
  std::optional<std::string> underlying_;
  std::optional<std::string> message_;
  std::shared_ptr<const HttpResponse> response_;
};

class HttpConnectionTimeoutError : public HttpError {
 public:
  using HttpError::HttpError;
};
class HttpReceiveTimeoutError : public HttpError {
 public:
  using HttpError::HttpError;
};
class HttpBadResponseError : public HttpError {
 public:
  using HttpError::HttpError;
};
class HttpTlsError : public HttpError {
 public:
  using HttpError::HttpError;
};
class HttpTransportError : public HttpError {
 public:
  using HttpError::HttpError;
};

}  // namespace kv
