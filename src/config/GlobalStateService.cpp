/*
 * Obtains the configuration document and publishes it through observables. init runs runInit,
 * where loadCached fills etag_ and config_ from disk and fetchRemote then tries the endpoints in
 * order until one answers 304 or yields a document that could be stored. For each endpoint
 * tryEndpoint sends the request, examine validates the answer without changing the configuration,
 * and store writes to disk before publishing. What config_ holds decides the final state. The
 * members change between suspension points without a lock, so two fetches on one service must not
 * overlap.
 */
#include "config/GlobalStateService.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config/AppVariant.h"
#include "config/Settled.h"
#include "core/Errors.h"
#include "core/Settings.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/PlatformName.h"
#include "platform/Ports.h"
#include "storage/LocalStorageService.h"

namespace kv {

namespace {

// A configuration document is a few kilobytes of JSON; this leaves room for thousands of SDKs.
constexpr std::uint64_t kMaxConfigBytes = 8u << 20;

constexpr Logger kLog{tags::App};

constexpr const char* kDocumentKey = "global-config-doc";
constexpr const char* kEtagKey = "global-config-etag";

using Json = nlohmann::ordered_json;

std::unique_ptr<GlobalStateService>& slot() {
  static std::unique_ptr<GlobalStateService> service;
  return service;
}

// Example: for " {} " the first kept index is 1 and the last is 2, so 2 - 1 + 1 = 2 characters
// remain. A text of white space alone returns early, because there is no first index to count
// from.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The one ETag of an answer, or none; an answer that carries the header twice is not trusted.
std::optional<std::string> singleEtag(const HttpResponse& response) {
  const auto values = response.headerValues("etag");
  if (values.size() > 1) throw Error("The answer carries more than one ETag header");
  if (values.empty()) return std::nullopt;
  return values.front();
}

// The body as a JSON object, or none when it is not usable.
std::optional<Json> usableDocument(const std::string& body) {
  const std::string text = trimmed(body);
  // A body that does not start with "{", such as an HTML page or a JSON list, gives none without
  // an error in the log; only a text that looks like an object and fails to parse is logged.
  if (text.empty() || text.front() != '{') return std::nullopt;
  try {
    Json doc = Json::parse(text);
    if (!doc.is_object()) throw Error("the document is not a JSON object");
    return doc;
  } catch (const std::exception& e) {
    kLog.error("GlobalStateService: JSON parse", e);
    return std::nullopt;
  }
}

// Rethrows the stored exception to branch on its type. HttpError is caught first, because the
// general handler would lose its kind, status and underlying error.
void logAttemptFailure(const std::string& url, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    kLog.error("GlobalStateService: Failed from " + url + " [" + std::string(httpFailureKindName(e.kind())) +
                   "] status=" + (e.status() ? std::to_string(*e.status()) : std::string("null")) +
                   " error=" + e.underlying().value_or("null") + " msg=" + e.message().value_or("null"),
               e);
  } catch (const std::exception& e) {
    kLog.error("GlobalStateService: Error from " + url, e);
  } catch (...) {
    kLog.error("GlobalStateService: Error from " + url, failure);
  }
}

// None for an HttpError that has no status, as well as for every other exception type.
std::optional<int> failureStatus(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    return e.status();
  } catch (...) {
    return std::nullopt;
  }
}

std::string failureOutcome(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    return "failed [" + std::string(httpFailureKindName(e.kind())) + "]: " + e.what();
  } catch (...) {
    return "failed: " + errorText(failure);
  }
}

}  // namespace

std::vector<std::string> GlobalStateService::endpointsFor(const std::vector<std::string>& baseAddresses) {
  std::vector<std::string> out;
  // Each base is a copy, so cutting its slashes leaves the caller's list alone. A base ending in
  // "//" loses both, and the path's own leading slash then joins the two.
  for (auto base : baseAddresses) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    out.push_back(base + std::string(kDocumentPath));
  }
  return out;
}

GlobalStateService::Options GlobalStateService::defaultOptions() {
  return Options{endpointsFor(Settings::current().configEndpoints), HttpClientOptions{}};
}

GlobalStateService& GlobalStateService::instance() {
  auto& s = slot();
  if (!s) s = std::make_unique<GlobalStateService>(defaultOptions());
  return *s;
}

// Destroys the service held before, so references obtained from instance() earlier are no longer
// valid afterwards.
void GlobalStateService::resetForTests(Options options) {
  slot() = std::make_unique<GlobalStateService>(std::move(options));
}

// The client is built from options_.client and not from the parameter, which has been moved from
// by then. This relies on options_ being declared before client_ in the class.
GlobalStateService::GlobalStateService(Options options) : options_(std::move(options)), client_(options_.client) {}

asio::awaitable<void> GlobalStateService::init() {
  state_.set(GlobalAppState::loading);
  error_.reset();
  // The failure comes back as a value, so the code below can weigh it against what has been
  // published so far.
  const std::exception_ptr failure = co_await settled(runInit());
  if (!failure) co_return;
  kLog.error("GlobalStateService: Init", failure);
  // An exception after loadCached has published a document still ends in running, with the failure
  // only logged; without a document the state becomes error and the text is kept in error_.
  if (!config_.get()) {
    error_ = errorText(failure);
    state_.set(GlobalAppState::error);
  } else {
    state_.set(GlobalAppState::running);
  }
}

asio::awaitable<void> GlobalStateService::runInit() {
  co_await loadCached();
  co_await fetchRemote();
  // fetchRemote returns no verdict, so config_ is asked instead: when every endpoint fails but a
  // cached document was loaded, the service still ends in running.
  if (!config_.get()) {
    error_ = "No config available. Check your internet connection.";
    state_.set(GlobalAppState::error);
    co_return;
  }
  state_.set(GlobalAppState::running);
}

asio::awaitable<void> GlobalStateService::loadCached() {
  auto& storage = LocalStorageService::instance();
  auto ex = co_await asio::this_coro::executor;
  // Both reads are started together and wait_for_all waits for the two of them. The result holds
  // the completion order, then an exception and a value for each read, in the order they are
  // listed here and not in the order they finished.
  auto [order, etagError, etagRecord, documentError, document] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, storage.readJson(StorageNamespace::global, kEtagKey), asio::deferred),
          asio::co_spawn(ex, storage.readData(kDocumentKey), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // When both reads fail, the ETag's failure is the one that is passed on.
  if (etagError) std::rethrow_exception(etagError);
  if (documentError) std::rethrow_exception(documentError);

  etag_.reset();
  if (etagRecord) {
    if (const auto it = etagRecord->find("etag"); it != etagRecord->end()) {
      if (!it->is_string()) throw Error("The stored ETag record's \"etag\" is not a text");
      etag_ = it->get<std::string>();
    }
  }
  // Publishes the cached document while state_ is still loading, so it can be used before the
  // network has answered.
  if (document && document->is_object())
    config_.set(std::make_shared<const GlobalConfig>(GlobalConfig::parse(*document)));
}

const QueryParams& GlobalStateService::appParams() {
  if (appParams_) return *appParams_;
  QueryParams params;
  // Empty values are left out, so the address carries no parameter without content.
  const auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) params.emplace_back(key, value);
  };
  // A failure to read the package info costs just the three package parameters; the others are
  // still added.
  try {
    const auto package = platform::system().packageInfo();
    add("bundleId", package.packageName);
    add("appVersion", package.version);
    add("buildNumber", package.buildNumber);
  } catch (const std::exception& e) {
    kLog.error("GlobalStateService: read package info", e);
  }
  // The list is kept after the first build, so AppVariant has to be loaded before the first call;
  // a project id that appears later would not be picked up.
  if (const auto& project = AppVariant::instance().fixedProjectId()) add("projectId", *project);
  add("platform", std::string(platform::kPlatformName));
  add("osVersion", platform::system().osVersionText());
  // Stored only when the list is complete, so an exception further up leaves appParams_ unset and
  // the next call builds it again.
  appParams_ = std::move(params);
  return *appParams_;
}

std::string GlobalStateService::appendAppParams(const std::string& address) {
  const auto& params = appParams();
  if (params.empty()) return address;
  // An address that cannot be parsed is returned unchanged, so the attempt goes on without the
  // parameters instead of ending the fetch.
  try {
    return withQueryParams(address, params);
  } catch (const std::exception& e) {
    kLog.error("GlobalStateService: append app params to " + address, e);
    return address;
  }
}

asio::awaitable<void> GlobalStateService::fetchRemote() {
  appParams();
  for (const auto& endpoint : options_.endpoints) {
    // The first endpoint that settles the matter ends the loop; later ones serve as fallbacks and
    // are not asked.
    if (co_await tryEndpoint(endpoint)) co_return;
  }
}

asio::awaitable<bool> GlobalStateService::tryEndpoint(const std::string& endpoint) {
  const std::string url = appendAppParams(endpoint);
  const MonoTime started = Clock::instance().monotonic();
  HttpRequest request;
  request.url = url;
  request.responseType = HttpResponseType::text;
  // 304 has to be accepted here: it is the normal reply to If-None-Match and must arrive as a
  // response to reach the check below.
  request.acceptStatus = [](int status) { return status == 200 || status == 304; };
  // The document decides which code runs: only over TLS, and within the size of any sane one.
  request.httpsOnly = true;
  request.maxBodyBytes = kMaxConfigBytes;
  // Without a known ETag the request is unconditional, which asks for the full document.
  if (etag_) request.headers.emplace_back("If-None-Match", *etag_);

  // request.url is a copy, so url is still there for the log and the reports after the request has
  // been moved away.
  auto [failure, response] = co_await settled(client_.request(std::move(request)));
  if (failure) {
    logAttemptFailure(url, failure);
    report(url, failureStatus(failure), failureOutcome(failure), started);
    co_return false;
  }
  kLog.debug("GlobalStateService: GET " + url + " → " + std::to_string(response.status));
  // Checked before the body, since a 304 carries none and would otherwise count as an empty answer
  // and send the fetch to the next endpoint.
  if (response.status == 304) {
    report(url, 304, "not modified: the cached document stays", started);
    co_return true;
  }
  if (response.body.empty()) {
    report(url, response.status, "no body: next endpoint", started);
    co_return false;
  }

  // On none, examine has already reported the attempt, so nothing is reported a second time here.
  auto taken = examine(url, response, started);
  if (!taken) co_return false;
  co_return co_await store(url, response.status, std::move(*taken), started);
}

std::optional<GlobalStateService::Answer> GlobalStateService::examine(const std::string& url,
                                                                      const HttpResponse& response, MonoTime started) {
  // The document is checked in full before it is stored, so an unusable answer never replaces
  // the cached copy.
  Answer answer;
  std::optional<Json> document;
  // Besides a configuration of the wrong shape, a repeated ETag header also lands in the handler
  // and rejects the answer, even if its document is fine.
  try {
    answer.etag = singleEtag(response);
    document = usableDocument(response.body);
    if (document) answer.config = std::make_shared<const GlobalConfig>(GlobalConfig::parse(*document));
  } catch (const std::exception&) {
    const auto failure = std::current_exception();
    logAttemptFailure(url, failure);
    report(url, response.status, failureOutcome(failure), started);
    return std::nullopt;
  }
  // Reached when usableDocument gave none without throwing; this is kept apart from the handler
  // above so that the report names the body as the cause.
  if (!document) {
    report(url, response.status, "body is not a JSON document: next endpoint", started);
    return std::nullopt;
  }
  answer.document = std::move(*document);
  return answer;
}

asio::awaitable<bool> GlobalStateService::store(const std::string& url, int status, Answer answer, MonoTime started) {
  auto& storage = LocalStorageService::instance();
  // The document is written before the ETag record. If the process stops in between, the older
  // ETag stays beside the newer document and the next request can fetch it again; in the reverse
  // order a 304 could confirm a document that was never saved.
  std::exception_ptr failure =
      co_await settled(storage.save(StorageNamespace::global, kDocumentKey, answer.document, answer.etag));
  if (!failure && answer.etag) {
    etag_ = answer.etag;
    Json record = Json::object();
    record["etag"] = *answer.etag;
    failure = co_await settled(storage.writeJson(StorageNamespace::global, kEtagKey, std::move(record)));
  }
  if (failure) {
    logAttemptFailure(url, failure);
    report(url, status, failureOutcome(failure), started);
    co_return false;
  }
  // Published only after the writes succeeded, so a failed save leaves the earlier config_ in
  // place and the next endpoint is tried.
  config_.set(std::move(answer.config));
  report(url, status, "document taken" + (answer.etag ? " with ETag " + *answer.etag : std::string()), started);
  co_return true;
}

// The duration comes from the monotonic clock, so setting the system time does not distort it. The
// observer runs inside the fetch, and a slow one delays the next endpoint.
void GlobalStateService::report(const std::string& url, std::optional<int> status, std::string outcome,
                                MonoTime started) {
  if (!attemptObserver_) return;
  attemptObserver_(ConfigAttempt{url, status, std::move(outcome), Clock::instance().monotonic() - started});
}

}  // namespace kv
