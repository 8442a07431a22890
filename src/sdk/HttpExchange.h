#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::sdk {

namespace asio = boost::asio;

// The standard reason phrase of a status ("Not Found"); the small text bodies use it too.
std::string_view reasonPhrase(unsigned status);

// One parsed request as the routes see it: views into the connection's parsed request, valid
// while it is answered.
struct ServedRequest {
  std::string_view method;
  std::string_view target;  // path and query, as sent
  std::optional<std::string_view> range;
  std::optional<std::string_view> cookie;  // every Cookie header, joined with "; "
  // The asking document, as the web engine names it; a repeated header reads as "" (no match).
  std::optional<std::string_view> origin;     // Origin
  std::optional<std::string_view> fetchSite;  // Sec-Fetch-Site
  std::string_view ownOrigin;                 // "https://localhost:<port>" of the serving connection

  bool isHead() const { return method == "HEAD"; }
  std::string_view path() const;   // before "?"
  std::string_view query() const;  // after "?", empty when none
};

// Where a response's bytes go; the connection implements it over TLS. A failed write throws
// ClientGone.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual asio::awaitable<void> write(std::span<const char> bytes) = 0;
};

// The client went away while a response was written.
struct ClientGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A route ended its answer early and has logged why; the connection closes without more words.
struct AnswerAbandoned : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bytes of responses on their way out, kept by a connection across its requests so that a
// response neither allocates nor clears memory for its body. Not zero-filled.
class ResponseBuffer {
 public:
  ResponseBuffer();
  ~ResponseBuffer();
  ResponseBuffer(const ResponseBuffer&) = delete;
  ResponseBuffer& operator=(const ResponseBuffer&) = delete;

  // Space for `n` more bytes after what is held.
  std::span<char> prepare(std::size_t n);
  void commit(std::size_t n) { size_ += n; }
  void append(std::string_view bytes);
  void append(char c) { prepare(1)[0] = c, commit(1); }
  std::span<const char> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Gives the memory back when it has grown past `keep` bytes (a connection going idle).
  void shrink(std::size_t keep);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Builds one response: head, then body bytes, buffered so that a small response leaves in one
// write and a large one in large chunks. Every head carries the CORS headers.
class ResponseWriter {
 public:
  static constexpr std::size_t kChunk = 256 * 1024;

  ResponseWriter(ByteSink& sink, ResponseBuffer& buffer, bool head, bool keepAlive)
      : sink_(sink), buffer_(buffer), head_(head), keepAlive_(keepAlive) {
    buffer_.clear();
  }

  void start(unsigned status);
  void header(std::string_view name, std::string_view value);
  // Ends the head. No body bytes may follow for HEAD requests (the routes check isHead()).
  void endHead(std::uint64_t contentLength);

  // Body space of up to `n` bytes at the end of the buffer, and how much of it was filled.
  std::span<char> prepare(std::size_t n) { return buffer_.prepare(n); }
  void commit(std::size_t n) { buffer_.commit(n); }
  void append(std::span<const char> bytes) { buffer_.append({bytes.data(), bytes.size()}); }

  // Sends what is buffered once it reaches a chunk; `finish` sends the rest.
  asio::awaitable<void> flushIfFull();
  asio::awaitable<void> finish();

  // A complete small response: status, CORS headers, text body (omitted for HEAD).
  asio::awaitable<void> sendText(unsigned status, std::string_view text);

  bool isHead() const { return head_; }
  bool keepAlive() const { return keepAlive_; }
  // True once bytes have left: the status can no longer change.
  bool committed() const { return committed_; }
  bool started() const { return buffer_.size() > 0 || committed_; }
  void discard() { buffer_.clear(); }

 private:
  asio::awaitable<void> send();

  ByteSink& sink_;
  ResponseBuffer& buffer_;
  bool head_;
  bool keepAlive_;
  unsigned status_ = 0;
  bool committed_ = false;
};

}  // namespace kv::sdk
