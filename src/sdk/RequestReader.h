#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "sdk/TlsSocket.h"

namespace kv::sdk {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Reads from `stream` until `parser` holds a whole request, within the parser's limits; bytes
// after it stay in `buffer` for the next request. http::error::end_of_stream when the client
// closed before a new request began.
asio::awaitable<boost::system::error_code> readRequest(TlsSocket& stream, boost::beast::flat_buffer& buffer,
                                                       RequestParser& parser);

}  // namespace kv::sdk
