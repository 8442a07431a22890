#pragma once
#include <curl/curl.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http/HttpClient.h"

namespace kv {

// One request of the shell HTTP client: its curl handle, the answer being collected and its
// receive deadline. Lives until the transfer finishes and its result has been handed over.
class HttpTransfer : public std::enable_shared_from_this<HttpTransfer> {
 public:
  using Finish = std::function<void(std::exception_ptr, HttpResponse)>;

  HttpTransfer(HttpRequest request, const HttpClientOptions& options, std::shared_ptr<const ExtraCertificates> ca,
               std::shared_ptr<CurlMulti> multi);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Sends the request; `finish` runs exactly once, posted to the client's executor.
  void start(Finish finish);

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  static constexpr long kReceiveBufferSize = 256 * 1024;
  static constexpr std::uint64_t kWritebackStep = 8u * 1024 * 1024;

  void configure();
  void complete(std::exception_ptr error, HttpResponse response);
  void onCurlDone(CURLcode code);
  HttpResponse result(CURLcode code);
  HttpResponse collected();
  void armReceiveTimer();
  void onReceiveTimer();
  void touch() { lastActivity_ = std::chrono::steady_clock::now(); }
  bool accepts(int status) const;
  void resetBody();
  bool beginBody();
  bool writeBody(const char* data, std::size_t size);
  void startWriteback();
  void openTempFile();
  void discardTempFile();
  void commitFile(HttpResponse response);

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);
  static int onPrereq(void* self, char*, char*, int, int);
  static int onXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
  static CURLcode onSslContext(CURL*, void* sslContext, void* self);

  HttpRequest request_;
  HttpClientOptions options_;
  std::shared_ptr<const ExtraCertificates> ca_;
  std::weak_ptr<CurlMulti> multi_;
  asio::any_io_executor executor_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::string bodyText_;
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
  Finish finish_;
  bool finished_ = false;

  // Receive deadline: real time, like curl's own time-outs and the sockets they guard.
  asio::steady_timer receiveTimer_;
  bool receiveTimerArmed_ = false;
  SteadyTime lastActivity_{};
  curl_off_t lastUploaded_ = 0;

  // The answer being received; reset when a new one starts (redirects, interim answers).
  HttpHeaders headers_;
  std::string body_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  bool bodyStarted_ = false;
  bool bodyAccepted_ = false;
  bool toFile_ = false;
  int fileFd_ = -1;
  std::string tempPath_;
  std::optional<std::string> fileError_;
  bool tooLarge_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t flushedFrom_ = 0;
  bool committing_ = false;
  bool progressQueued_ = false;
};

}  // namespace kv
