#include "sdk/RequestReader.h"

#include <boost/beast/http/error.hpp>

namespace kv::sdk {

namespace http = boost::beast::http;

namespace {
constexpr std::size_t kReadSize = 16 * 1024;
}  // namespace

asio::awaitable<boost::system::error_code> readRequest(TlsSocket& stream, boost::beast::flat_buffer& buffer,
                                                       RequestParser& parser) {
  boost::system::error_code ec;
  for (;;) {
    if (buffer.size() > 0) {
      const auto used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
      } else if (ec || parser.is_done()) {
        co_return ec;
      } else if (used > 0 && buffer.size() > 0) {
        continue;
      }
    }
    auto [rec, n] = co_await stream.readSome(buffer.prepare(kReadSize));
    if (rec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      parser.put_eof(ec);
      co_return ec ? ec : (parser.is_done() ? ec : rec);
    }
    if (rec) co_return rec;
    buffer.commit(n);
  }
}

}  // namespace kv::sdk
