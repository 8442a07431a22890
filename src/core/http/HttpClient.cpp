/*
 * Gives each request its own HttpTransfer on a curl driver shared by the whole client, and turns
 * the transfer's callback into a coroutine result. The extra CAs are loaded once, at construction,
 * and shared by the transfers.
 */
#include "core/http/HttpClient.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/http/CurlMulti.h"
#include "core/http/ExtraCertificates.h"
#include "core/http/HttpTransfer.h"

namespace kv {

std::optional<std::filesystem::path> HttpClientOptions::defaultExtraCaFile() {
  return Settings::current().extraCaFile;
}

asio::any_io_executor HttpClient::defaultExecutor() {
  return Runtime::instance().core();
}

HttpClient::HttpClient(HttpClientOptions options, asio::any_io_executor executor)
    : options_(std::move(options)),
      extraCa_(ExtraCertificates::load(options_.extraCaFile)),
      multi_(CurlMulti::create(std::move(executor))) {}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpResponse> HttpClient::request(HttpRequest request) {
  auto transfer = std::make_shared<HttpTransfer>(std::move(request), options_, extraCa_, multi_);
  // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice when
  // the awaited operation fails.
  auto initiation = [transfer](auto handler) {
    // The completion handler is move-only; holding it through a shared pointer makes the callback
    // copyable.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    transfer->start(
        [shared](std::exception_ptr error, HttpResponse response) { (*shared)(error, std::move(response)); });
  };
  // Drops this frame's own reference, so the suspended coroutine does not keep the transfer alive
  // through this variable.
  transfer.reset();
  // A non-null exception_ptr is rethrown here, so callers see failures as exceptions.
  HttpResponse response =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, HttpResponse)>(
          std::move(initiation), asio::use_awaitable);
  co_return response;
}

}  // namespace kv
