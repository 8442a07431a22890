/*
 * Turns a page's JSON object into a typed message and back. Text members are read through one
 * helper that treats absent and null alike and throws for other types, while payload and body pass
 * through as raw JSON. Writing a message back omits absent members, so a member that arrived as
 * null is gone after a round trip.
 */
#include "bridge/BridgeMessage.h"

#include <algorithm>

#include "core/Text.h"

namespace kv::bridge {

// The three number kinds share one name, since a page's author sees a single number type.
std::string jsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "object";
    default:
      return "binary";
  }
}

// A value that is not an object yields nothing instead of an error, so a caller that needs an
// object must check that itself, as fromJson does.
std::optional<std::string> optionalText(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw BridgeTypeError(std::string("Type error: '") + name + "' must be a string, not " + jsonTypeName(*it));
  }
  return it->get<std::string>();
}

namespace {

// Gives a copy, with JSON null for a missing member; after this, absent and null can no longer be
// told apart.
Json member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? Json() : *it;
}

// An absent or null member gives nullopt, while an empty object gives an empty list; toJson keeps
// that difference.
std::optional<std::vector<std::pair<std::string, std::string>>> headersOf(const Json& object) {
  auto it = object.find("headers");
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw BridgeTypeError("Type error: 'headers' must be an object, not " + jsonTypeName(*it));
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& member : it->items()) {
    const std::string& name = member.key();
    const Json& value = member.value();
    if (!value.is_string()) {
      throw BridgeTypeError("Type error: header '" + name + "' must be a string, not " + jsonTypeName(value));
    }
    // The first spelling keeps its place and only its value is replaced: Accept: a followed by
    // accept: b leaves the single header Accept: b.
    const auto same = std::find_if(headers.begin(), headers.end(),
                                   [&name](const auto& header) { return equalsIgnoringCase(header.first, name); });
    if (same != headers.end()) {
      same->second = value.get<std::string>();
    } else {
      headers.emplace_back(name, value.get<std::string>());
    }
  }
  return headers;
}

std::string orNull(const std::optional<std::string>& text) {
  return text ? *text : std::string("null");
}

}  // namespace

BridgeMessage BridgeMessage::fromJson(const Json& object) {
  if (!object.is_object())
    throw BridgeTypeError("Type error: a message must be an object, not " + jsonTypeName(object));
  BridgeMessage m;
  // A missing action becomes empty text instead of failing here; a non-string action still throws.
  m.action = optionalText(object, "action").value_or(std::string());
  m.namespace_ = optionalText(object, "namespace");
  m.projectId = optionalText(object, "projectId");
  m.key = optionalText(object, "key");
  m.payload = member(object, "payload");
  m.requestId = optionalText(object, "requestId");
  m.path = optionalText(object, "path");
  m.etag = optionalText(object, "etag");
  m.reason = optionalText(object, "reason");
  m.error = optionalText(object, "error");
  m.url = optionalText(object, "url");
  m.method = optionalText(object, "method");
  m.headers = headersOf(object);
  m.body = member(object, "body");
  return m;
}

// Shows the identifying members only; url, path, headers, payload and body are left out of the
// text.
std::string BridgeMessage::toText() const {
  return "BridgeMessage(action: " + action + ", namespace: " + orNull(namespace_) +
         ", projectId: " + orNull(projectId) + ", key: " + orNull(key) + ", requestId: " + orNull(requestId) + ")";
}

Json BridgeMessage::toJson() const {
  Json out = Json::object();
  // The action is written even when empty, unlike the optional members below.
  out["action"] = action;
  auto put = [&out](const char* name, const std::optional<std::string>& value) {
    if (value) out[name] = *value;
  };
  put("namespace", namespace_);
  put("projectId", projectId);
  put("key", key);
  if (!payload.is_null()) out["payload"] = payload;
  put("requestId", requestId);
  put("path", path);
  put("etag", etag);
  put("reason", reason);
  put("error", error);
  put("url", url);
  put("method", method);
  if (headers) {
    Json h = Json::object();
    for (const auto& [name, value] : *headers) h[name] = value;
    out["headers"] = std::move(h);
  }
  if (!body.is_null()) out["body"] = body;
  return out;
}

}  // namespace kv::bridge
