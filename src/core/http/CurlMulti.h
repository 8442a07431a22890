#pragma once
#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>

namespace kv {

namespace asio = boost::asio;

// libcurl's multi-socket interface driven by an Asio executor: curl's sockets are watched with
// stream descriptors and its time-outs with a steady timer, so transfers never block the loop.
// Curl's own deadlines are real time, like the sockets they guard. Single-threaded.
class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  // Called once per transfer, from the loop and outside every curl callback.
  using Done = std::function<void(CURLcode)>;

  static std::shared_ptr<CurlMulti> create(asio::any_io_executor executor);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  const asio::any_io_executor& executor() const { return executor_; }

  // Prepares `easy` so that its sockets are closed through this driver; call before add().
  void adopt(CURL* easy);
  // Starts the transfer. On failure to add, `done` runs (posted) with CURLE_FAILED_INIT.
  void add(CURL* easy, Done done);
  // Stops a transfer without calling its `done`. Never call from inside a curl callback.
  void remove(CURL* easy);

 private:
  struct Socket {
    Socket(const asio::any_io_executor& ex, int fd) : descriptor(ex, fd) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;
    bool readWaiting = false;
    bool writeWaiting = false;
    bool gone = false;
  };

  explicit CurlMulti(asio::any_io_executor executor);

  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);
  static int onCloseSocket(void* self, curl_socket_t fd);

  void forget(curl_socket_t fd);
  void watch(curl_socket_t fd, const std::shared_ptr<Socket>& socket);
  void act(curl_socket_t fd, int events);
  void collectFinished();

  asio::any_io_executor executor_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::map<CURL*, Done> transfers_;
};

}  // namespace kv
