#include "sdk/HttpExchange.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kv::sdk {

std::string_view reasonPhrase(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

std::string_view ServedRequest::path() const {
  return target.substr(0, target.find('?'));
}

std::string_view ServedRequest::query() const {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

ResponseBuffer::ResponseBuffer() = default;
ResponseBuffer::~ResponseBuffer() = default;

std::span<char> ResponseBuffer::prepare(std::size_t n) {
  if (capacity_ - size_ < n) {
    const std::size_t want = std::max({size_ + n, capacity_ * 2, std::size_t{1024}});
    std::unique_ptr<char[]> grown(new char[want]);  // default-initialised: nothing is cleared
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = want;
  }
  return {data_.get() + size_, n};
}

void ResponseBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(prepare(bytes.size()).data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

void ResponseBuffer::shrink(std::size_t keep) {
  if (capacity_ <= keep) return;
  data_.reset();
  size_ = capacity_ = 0;
}

void ResponseWriter::start(unsigned status) {
  buffer_.clear();
  status_ = status;
  buffer_.append("HTTP/1.1 ");
  char digits[8];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  buffer_.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  buffer_.append(' ');
  buffer_.append(reasonPhrase(status));
  buffer_.append("\r\n");
  // The same lines on every response, in one piece. What the server answers depends on the asking
  // document (see RequestSite.h): the engine's cache must not hand a foreign frame a copy it made
  // for the shell's own page.
  buffer_.append(
      "access-control-allow-origin: *\r\n"
      "access-control-allow-headers: Range\r\n"
      "access-control-allow-methods: GET, HEAD, OPTIONS\r\n"
      "access-control-expose-headers: Accept-Ranges, Content-Length, Content-Range\r\n"
      "vary: Origin, Sec-Fetch-Site\r\n");
}

void ResponseWriter::header(std::string_view name, std::string_view value) {
  buffer_.append(name);
  buffer_.append(": ");
  // Header values never carry line breaks; file names reach them only through the content type.
  auto into = buffer_.prepare(value.size());
  std::transform(value.begin(), value.end(), into.begin(), [](char c) { return c == '\r' || c == '\n' ? ' ' : c; });
  buffer_.commit(value.size());
  buffer_.append("\r\n");
}

void ResponseWriter::endHead(std::uint64_t contentLength) {
  if (status_ != 204) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, contentLength);
    header("content-length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  if (!keepAlive_) header("connection", "close");
  buffer_.append("\r\n");
}

asio::awaitable<void> ResponseWriter::send() {
  if (buffer_.size() > 0) {
    committed_ = true;
    co_await sink_.write(buffer_.bytes());
  }
  buffer_.clear();
}

asio::awaitable<void> ResponseWriter::flushIfFull() {
  if (buffer_.size() >= kChunk) co_await send();
}

asio::awaitable<void> ResponseWriter::finish() {
  co_await send();
}

asio::awaitable<void> ResponseWriter::sendText(unsigned status, std::string_view text) {
  start(status);
  if (!text.empty()) header("content-type", "text/plain; charset=utf-8");
  endHead(text.size());
  if (!head_) append(text);
  co_await finish();
}

}  // namespace kv::sdk
