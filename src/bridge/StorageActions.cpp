/*
 * Answers the storage actions by resolving each message to a namespace and key and handing these
 * to the one shared `LocalStorageService`. Saving, reading, removing and listing stay quiet
 * towards the caller: an address that cannot be resolved or an exception from storage gives null
 * or an empty list, and the exception goes to the log. Wiping a project reports its outcome in a
 * result object instead. A batch starts its reads together on the current executor and gathers the
 * answers in request order.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/ActionTable.h"
#include "bridge/StorageAddress.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "storage/LocalStorageService.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;

constexpr Logger kLog{tags::Bridge};

// The record whose save moves the download root.
constexpr std::string_view kDownloadRootKey = "download_root";

LocalStorageService& storage() {
  return LocalStorageService::instance();
}

void logFailure(BridgeActionFromSdk action, const std::exception& e) {
  kLog.error(wireText(action), e);
}

// Answers null whether the record was stored, had no valid address or failed to be stored; an
// exception shows up only in the log.
asio::awaitable<Json> save(BridgeContext&, const ActionCall& call) {
  const auto& message = *call.message;
  auto address = resolveStorageAddress(message);
  if (!address) co_return Json();
  try {
    co_await storage().save(address->ns, address->key, message.payload, message.etag);
    if (address->ns == StorageNamespace::global && address->key == kDownloadRootKey) {
      // Has to follow the finished save, so that the new record is there to be loaded. An
      // exception here is logged like a failed save, although the record has been saved by then.
      co_await storage().loadDownloadRootConfig();
    }
  } catch (const std::exception& e) {
    logFailure(call.action, e);
  }
  co_return Json();
}

asio::awaitable<Json> read(BridgeContext&, const ActionCall& call) {
  auto address = resolveStorageAddress(*call.message);
  if (!address) co_return Json();
  try {
    // A record that does not exist and a read that failed both answer null.
    auto record = co_await storage().readJson(address->ns, address->key);
    co_return record ? std::move(*record) : Json();
  } catch (const std::exception& e) {
    logFailure(call.action, e);
  }
  co_return Json();
}

asio::awaitable<Json> remove(BridgeContext&, const ActionCall& call) {
  auto address = resolveStorageAddress(*call.message);
  if (!address) co_return Json();
  try {
    co_await storage().deleteKey(address->ns, address->key);
  } catch (const std::exception& e) {
    logFailure(call.action, e);
  }
  co_return Json();
}

// One item of a batch; never throws.
asio::awaitable<Json> readItem(Json item) {
  try {
    // Thrown only to reach the handler below: a malformed item is logged and answers null while
    // the rest of the batch goes on.
    if (!item.is_object()) throw BridgeTypeError("Type error: a read must be an object, not " + jsonTypeName(item));
    // The item is recast as a message so that it follows the same address rules as a single read,
    // including the precedence of `path`.
    BridgeMessage message;
    message.action = wireText(A::read);
    message.namespace_ = optionalText(item, "namespace");
    message.projectId = optionalText(item, "projectId");
    message.key = optionalText(item, "key");
    message.path = optionalText(item, "path");
    auto address = resolveStorageAddress(message);
    if (!address) co_return Json();
    auto record = co_await storage().readJson(address->ns, address->key);
    co_return record ? std::move(*record) : Json();
  } catch (const std::exception& e) {
    kLog.error(std::string(wireText(A::batchRead)) + " item", e);
  }
  co_return Json();
}

// A missing or null `reads` gives an empty list. A value of another type throws out of the
// handler, unlike a malformed item, which costs only its own result.
asio::awaitable<Json> batchRead(BridgeContext&, const ActionCall& call) {
  Json reads = Json::array();
  if (auto it = call.map.find("reads"); it != call.map.end() && !it->is_null()) {
    if (!it->is_array()) throw BridgeTypeError("Type error: 'reads' must be a list, not " + jsonTypeName(*it));
    reads = *it;
  }
  struct Batch {
    // The results get their full size at once, so each read can write to its own slot whatever the
    // order of finishing.
    explicit Batch(asio::any_io_executor ex, std::size_t n) : results(n), pending(n), done(ex) {
      done.expires_at(asio::steady_timer::time_point::max());
    }
    std::vector<Json> results;
    std::size_t pending;
    asio::steady_timer done;  // never expires; cancelled when the last read has finished
  };
  auto ex = co_await asio::this_coro::executor;
  // Shared with the completion handlers, so the slots and the counter outlive this coroutine
  // should it be destroyed while reads are still running.
  auto batch = std::make_shared<Batch>(ex, reads.size());
  // Every read starts before any is awaited.
  for (std::size_t i = 0; i < reads.size(); ++i) {
    // The index travels with the handler: reads finishing in the order 2, 0, 1 still come back as
    // 0, 1, 2. Moving an item out leaves the length of `reads` unchanged, so the loop bound holds.
    asio::co_spawn(ex, readItem(std::move(reads[i])), [batch, i](std::exception_ptr error, Json result) {
      if (error) reportUncaught(wireText(A::batchRead), error);
      batch->results[i] = std::move(result);
      // With three reads the counter goes 3, 2, 1, 0 and the last one wakes the waiting coroutine.
      // It is a plain integer, so the handlers and this coroutine must not run at the same time on
      // different threads.
      if (--batch->pending == 0) batch->done.cancel();
    });
  }
  // An empty batch has no read that would cancel the timer, so waiting for it would never end.
  if (batch->pending > 0) {
    boost::system::error_code ignored;
    // The wake-up arrives as a cancellation error; redirecting it into `ignored` keeps it from
    // being thrown.
    co_await batch->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  Json out = Json::array();
  for (auto& result : batch->results) out.push_back(std::move(result));
  co_return out;
}

asio::awaitable<Json> list(BridgeContext&, const ActionCall& call) {
  auto address = resolveStorageAddress(*call.message);
  // Made before the address is checked, so that an unresolved address also answers a list and not
  // null.
  Json out = Json::array();
  if (!address) co_return out;
  try {
    for (auto& name : co_await storage().listKeys(address->ns, address->key)) out.push_back(std::move(name));
  } catch (const std::exception& e) {
    logFailure(call.action, e);
    // Drops whatever was gathered before the exception: the caller gets the full list or an empty
    // one, never a part.
    out = Json::array();
  }
  co_return out;
}

asio::awaitable<Json> clearProject(BridgeContext&, const ActionCall& call) {
  const Json& payload = call.message->payload;
  try {
    if (payload.is_null() || (payload.is_string() && payload.get<std::string>().empty())) {
      co_return failure("Missing projectId");
    }
    // This throw stays inside the try block, so a wrongly typed id is logged and answered as a
    // failure instead of leaving the handler.
    if (!payload.is_string()) {
      throw BridgeTypeError("Type error: the project id must be a string, not " + jsonTypeName(payload));
    }
    const std::string projectId = payload.get<std::string>();
    co_await storage().clearProject(projectId);
    kLog.info(std::string(wireText(call.action)) + ": wiped all data for project=" + oneLine(projectId));
    co_return success();
  } catch (const std::exception& e) {
    logFailure(call.action, e);
    co_return failure(errorText(e));
  }
}

}  // namespace

// The handlers set with true here are those that dereference `call.message`; `batchRead`, set with
// false, works from `call.map`.
void registerStorageActions(ActionTable& table) {
  table.set(A::save, {true, save});
  table.set(A::read, {true, read});
  table.set(A::delete_, {true, remove});
  table.set(A::batchRead, {false, batchRead});
  table.set(A::list, {true, list});
  table.set(A::clearProject, {true, clearProject});
}

}  // namespace kv::bridge
