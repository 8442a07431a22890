#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/GlobalAppState.h"
#include "config/GlobalConfig.h"
#include "config/QueryParams.h"
#include "core/Clock.h"
#include "core/Observable.h"
#include "core/http/HttpClient.h"

namespace kv {

namespace asio = boost::asio;

// One try of one configuration endpoint, as support tools show it.
struct ConfigAttempt {
  std::string url;  // with the app parameters
  std::optional<int> status;
  std::string outcome;  // what the service made of it
  Duration took{};
};

// Fetches the global configuration document: publishes the copy cached on disk, then asks the
// configuration endpoints one after another for a newer one (revalidating with the cached ETag).
// Its work is optional: init never raises; the outcome is `state`, `config` and `error`.
class GlobalStateService {
 public:
  static constexpr std::string_view kDocumentPath = "/pub-json-data/__korvalis-global-docs/global-app-config-doc";

  struct Options {
    std::vector<std::string> endpoints;  // full addresses, tried in this order
    HttpClientOptions client;            // 10 s to connect, 10 s to receive
  };
  // The endpoints of the settings with the document path appended.
  static Options defaultOptions();
  static std::vector<std::string> endpointsFor(const std::vector<std::string>& baseAddresses);

  static GlobalStateService& instance();
  // Test only: replaces the process's service with a fresh one.
  static void resetForTests(Options options);

  explicit GlobalStateService(Options options);

  asio::awaitable<void> init();
  asio::awaitable<void> loadCached();
  asio::awaitable<void> fetchRemote();

  // Built on first use and kept for the life of the service.
  const QueryParams& appParams();
  std::string appendAppParams(const std::string& address);

  Observable<GlobalAppState>& state() { return state_; }
  Observable<GlobalConfigPtr>& config() { return config_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& etag() const { return etag_; }
  const std::vector<std::string>& endpoints() const { return options_.endpoints; }

  // Told of every endpoint attempt of fetchRemote (kvctl config check).
  void setAttemptObserver(std::function<void(const ConfigAttempt&)> observer) {
    attemptObserver_ = std::move(observer);
  }

 private:
  asio::awaitable<void> runInit();
  // One endpoint; true when the fetch is over (304 or a document taken).
  asio::awaitable<bool> tryEndpoint(const std::string& endpoint);
  struct Answer {
    nlohmann::ordered_json document;
    std::optional<std::string> etag;
    GlobalConfigPtr config;
  };
  // The usable document of a 200 answer, or none (failures logged and reported).
  std::optional<Answer> examine(const std::string& url, const HttpResponse& response, MonoTime started);
  asio::awaitable<bool> store(const std::string& url, int status, Answer answer, MonoTime started);
  void report(const std::string& url, std::optional<int> status, std::string outcome, MonoTime started);

  Options options_;
  HttpClient client_;
  Observable<GlobalAppState> state_{GlobalAppState::loading};
  Observable<GlobalConfigPtr> config_;
  std::optional<std::string> error_;
  std::optional<std::string> etag_;
  std::optional<QueryParams> appParams_;
  std::function<void(const ConfigAttempt&)> attemptObserver_;
};

}  // namespace kv
