#include "sdk/HttpExchange.h"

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
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view ServedRequest::query() const {
  std::string_view t = target;
  const auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

void ResponseWriter::start(unsigned status) {
  buffer_.clear();
  used_ = 0;
  status_ = status;
  buffer_ += "HTTP/1.1 ";
  buffer_ += std::to_string(status);
  buffer_ += ' ';
  buffer_ += reasonPhrase(status);
  buffer_ += "\r\n";
  header("access-control-allow-origin", "*");
  header("access-control-allow-headers", "Range");
  header("access-control-allow-methods", "GET, HEAD, OPTIONS");
  header("access-control-expose-headers", "Accept-Ranges, Content-Length, Content-Range");
}

void ResponseWriter::header(std::string_view name, std::string_view value) {
  buffer_ += name;
  buffer_ += ": ";
  // Header values never carry line breaks; file names reach them only through the content type.
  for (char c : value) buffer_ += (c == '\r' || c == '\n') ? ' ' : c;
  buffer_ += "\r\n";
}

void ResponseWriter::endHead(std::uint64_t contentLength) {
  if (status_ != 204) header("content-length", std::to_string(contentLength));
  if (!keepAlive_) header("connection", "close");
  buffer_ += "\r\n";
  used_ = buffer_.size();
}

std::span<char> ResponseWriter::prepare(std::size_t n) {
  buffer_.resize(used_ + n);
  return {buffer_.data() + used_, n};
}

void ResponseWriter::append(std::span<const char> bytes) {
  buffer_.append(bytes.data(), bytes.size());
  used_ = buffer_.size();
}

asio::awaitable<void> ResponseWriter::send() {
  buffer_.resize(used_);
  if (!buffer_.empty()) {
    committed_ = true;
    co_await sink_.write(buffer_);
  }
  buffer_.clear();
  used_ = 0;
}

asio::awaitable<void> ResponseWriter::flushIfFull() {
  if (used_ >= kChunk) co_await send();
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
