#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/http/HttpRequest.h"
#include "core/http/HttpResponse.h"

namespace kv {

// HTTP's token rule (method and header names).
bool isToken(std::string_view text);

// Throws HttpTransportError for a request that must not be sent: a method or header name that
// is not a token, a header value with CR, LF or NUL, a file download without a destination.
void checkRequest(const HttpRequest& request);

// Whether a body without a type of its own is sent as "application/json": objects, lists of
// objects and texts; other values go out as their JSON text without a type.
bool announcesJson(const nlohmann::ordered_json& body);

// Whether an answer's Content-Type is a JSON type (application/json, text/json, */*+json).
bool isJsonType(const HttpHeaders& headers);

// The decoded body length an answer announces; none without Content-Length, when it is not a
// plain number, or when the body is content-encoded (the length then counts encoded bytes).
std::optional<std::uint64_t> expectedLength(const HttpHeaders& headers);

// A file download is written to "<destination>.part-" plus six random letters or digits (the
// mkstemp template below) and renamed over the destination once complete.
std::string partFileTemplate(const std::filesystem::path& destination);
// Whether `name` (a file name, no folder) is such a part file of `destination`.
bool isPartFileName(std::string_view name, const std::filesystem::path& destination);

// Header whitespace trimmed off both ends.
std::string_view trimHeaderValue(std::string_view text);

}  // namespace kv
