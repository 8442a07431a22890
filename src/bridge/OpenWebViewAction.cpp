/*
 * Opens a payment page for the calling page and waits for its outcome. There is no try block, so
 * type errors and exceptions from the callback leave the coroutine.
 */
#include "bridge/ActionTable.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;

asio::awaitable<Json> openWebView(BridgeContext& context, const ActionCall& call) {
  Json payload = Json::object();
  if (auto it = call.map.find("payload"); it != call.map.end() && !it->is_null()) {
    if (!it->is_object()) throw BridgeTypeError("Type error: 'payload' must be an object, not " + jsonTypeName(*it));
    payload = *it;
  }
  PaymentPageRequest request;
  request.url = optionalText(payload, "url").value_or(std::string());
  if (request.url.empty()) co_return failure("Missing url");
  // With no shellMounted callback set, the shell is taken as mounted.
  if (context.shellMounted && !context.shellMounted()) co_return failure("Shell not mounted");
  // The page's other members are read only once it opens: an unusable url answers first.
  request.title = optionalText(payload, "title");
  request.initScript = optionalText(payload, "initScript");
  // Comes after the member reads, so a mistyped title is reported even where no page can be
  // opened.
  if (!context.openPaymentPage) co_return notSupportedYet(call.action);
  auto outcome = co_await context.openPaymentPage(std::move(request));
  Json reply = success();
  // Success means the page was opened and has finished; an outcome of null means it gave none.
  reply["outcome"] = outcome ? Json(*outcome) : Json();
  co_return reply;
}

}  // namespace

void registerOpenWebViewAction(ActionTable& table) {
  table.set(A::openWebView, {false, openWebView});
}

}  // namespace kv::bridge
