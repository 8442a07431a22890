/*
 * Connects libcurl's multi-socket interface to an Asio loop. After add(), curl asks for a time-out
 * through onTimer() and for descriptors to watch through onSocket(). An expired timer or a ready
 * descriptor enters curl again through act(), after which collectFinished() takes out the
 * completed transfers and calls their `done`. The maps have no lock, so calls must come from the
 * loop's thread.
 */
#include "core/http/CurlMulti.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kv {

namespace {
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not start");
  });
}
}  // namespace

std::shared_ptr<CurlMulti> CurlMulti::create(asio::any_io_executor executor) {
  return std::shared_ptr<CurlMulti>(new CurlMulti(std::move(executor)));
}

CurlMulti::CurlMulti(asio::any_io_executor executor) : executor_(std::move(executor)), timer_(executor_) {
  globalInit();
  multi_ = curl_multi_init();
  if (!multi_) throw std::runtime_error("libcurl could not create a transfer set");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
  // Transfers still running end as aborted; their owners learn it through `done`, posted so that
  // nothing runs inside this destructor.
  auto pending = std::move(transfers_);
  transfers_.clear();
  for (auto& [easy, done] : pending) {
    curl_multi_remove_handle(multi_, easy);
    asio::post(executor_, [done = std::move(done)] { done(CURLE_ABORTED_BY_CALLBACK); });
  }
  // Cleanup may still call the registered callbacks, so it runs while the timer and the socket map
  // are intact; what remains is released afterwards.
  curl_multi_cleanup(multi_);
  timer_.cancel();
  for (auto& [fd, socket] : sockets_) {
    socket->gone = true;
    socket->descriptor.release();
  }
}

void CurlMulti::adopt(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::onCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

void CurlMulti::add(CURL* easy, Done done) {
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    asio::post(executor_, [done = std::move(done)] { done(CURLE_FAILED_INIT); });
    return;
  }
  // Completions are read only in collectFinished(), which runs from the loop, so the entry is in
  // place in time.
  transfers_[easy] = std::move(done);
}

void CurlMulti::remove(CURL* easy) {
  // The erase doubles as a check: a handle that has finished or was never added is left alone.
  if (transfers_.erase(easy) == 0) return;
  curl_multi_remove_handle(multi_, easy);
}

int CurlMulti::onSocket(CURL*, curl_socket_t fd, int what, void* selfp, void*) {
  auto* self = static_cast<CurlMulti*>(selfp);
  if (what == CURL_POLL_REMOVE) {
    self->forget(fd);
    return 0;
  }
  // curl reports a known descriptor again when its directions change; the Socket is then reused
  // and only `wanted` is replaced.
  auto& slot = self->sockets_[fd];
  if (!slot) slot = std::make_shared<Socket>(self->executor_, fd);
  slot->wanted = what;
  self->watch(fd, slot);
  return 0;
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* selfp) {
  auto* self = static_cast<CurlMulti*>(selfp);
  self->timer_.cancel();
  // A negative value means that curl wants no timer. Zero still goes through the loop, because
  // curl must not be re-entered from its own callback.
  if (timeoutMs < 0) return 0;
  self->timer_.expires_after(std::chrono::milliseconds(timeoutMs));
  self->timer_.async_wait([weak = self->weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto me = weak.lock()) me->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

int CurlMulti::onCloseSocket(void* selfp, curl_socket_t fd) {
  static_cast<CurlMulti*>(selfp)->forget(fd);
  // forget() has to come first: once closed, the number can be reused by a new socket, which must
  // not meet the old entry.
  return ::close(fd);
}

// Stops watching `fd` without closing it: curl owns the descriptor.
void CurlMulti::forget(curl_socket_t fd) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  it->second->gone = true;
  // release() cancels the pending waits and gives up the descriptor unclosed. Their handlers still
  // own the Socket and see `gone`.
  it->second->descriptor.release();
  sockets_.erase(it);
}

// Asio waits are one-shot, so each handler re-arms through watch(). The flag allows one pending
// wait per direction: with CURL_POLL_INOUT wanted and a read wait pending, only the write wait is
// added.
void CurlMulti::watch(curl_socket_t fd, const std::shared_ptr<Socket>& socket) {
  const auto wait = [this, fd, socket](asio::posix::descriptor_base::wait_type type, bool Socket::*flag, int pollBit,
                                       int selectBit) {
    if (!(socket->wanted & pollBit) || socket.get()->*flag) return;
    socket.get()->*flag = true;
    socket->descriptor.async_wait(
        type, [weak = weak_from_this(), fd, socket, flag, pollBit, selectBit](const boost::system::error_code& ec) {
          socket.get()->*flag = false;
          // curl may have changed its wishes while the wait was pending.
          if (ec || socket->gone || !(socket->wanted & pollBit)) return;
          auto me = weak.lock();
          if (!me) return;
          me->act(fd, selectBit);
          if (!socket->gone) me->watch(fd, socket);
        });
  };
  wait(asio::posix::descriptor_base::wait_read, &Socket::readWaiting, CURL_POLL_IN, CURL_CSELECT_IN);
  wait(asio::posix::descriptor_base::wait_write, &Socket::writeWaiting, CURL_POLL_OUT, CURL_CSELECT_OUT);
}

void CurlMulti::act(curl_socket_t fd, int events) {
  // A `done` may drop the last outside owner; this reference keeps the object alive until the call
  // returns.
  auto keep = shared_from_this();
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collectFinished();
}

void CurlMulti::collectFinished() {
  std::vector<std::pair<Done, CURLcode>> finished;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    // Copied now, because removing the handle below invalidates `msg`.
    const CURLcode code = msg->data.result;
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) continue;
    finished.emplace_back(std::move(it->second), code);
    transfers_.erase(it);
    curl_multi_remove_handle(multi_, easy);
  }
  // Called only once the queue is drained, since a `done` may call add() or remove() and so change
  // the map and the queue.
  for (auto& [done, code] : finished) done(code);
}

}  // namespace kv
