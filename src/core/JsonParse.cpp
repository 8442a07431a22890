#include "core/JsonParse.h"

#include <simdjson.h>

#include <optional>

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

// Deeper documents go to the reference parser, whose handling of depth is its own.
constexpr size_t kMaxDepth = 512;

std::optional<Json> convert(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      simdjson::dom::object fields;
      if (element.get(fields) != simdjson::SUCCESS) return std::nullopt;
      Json object = Json::object();
      for (auto field : fields) {
        auto value = convert(field.value);
        if (!value) return std::nullopt;
        // A repeated key keeps its first place and takes the last value.
        object[std::string(field.key)] = std::move(*value);
      }
      return object;
    }
    case element_type::ARRAY: {
      simdjson::dom::array items;
      if (element.get(items) != simdjson::SUCCESS) return std::nullopt;
      Json array = Json::array();
      for (auto item : items) {
        auto value = convert(item);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return array;
    }
    case element_type::STRING: {
      std::string_view text;
      if (element.get(text) != simdjson::SUCCESS) return std::nullopt;
      return Json(std::string(text));
    }
    case element_type::INT64: {
      int64_t v = 0;
      if (element.get(v) != simdjson::SUCCESS) return std::nullopt;
      // Non-negative integers are unsigned in the reference parser.
      return v >= 0 ? Json(static_cast<uint64_t>(v)) : Json(v);
    }
    case element_type::UINT64: {
      uint64_t v = 0;
      if (element.get(v) != simdjson::SUCCESS) return std::nullopt;
      return Json(v);
    }
    case element_type::DOUBLE: {
      double v = 0;
      if (element.get(v) != simdjson::SUCCESS) return std::nullopt;
      return Json(v);
    }
    case element_type::BOOL: {
      bool v = false;
      if (element.get(v) != simdjson::SUCCESS) return std::nullopt;
      return Json(v);
    }
    case element_type::NULL_VALUE:
      return Json(nullptr);
  }
  return std::nullopt;
}

// A minus zero written as an integer: the reference keeps it a signed integer, the fast parser
// cannot tell it from zero. Dates and the like ("2024-01") are followed by a digit.
bool hasIntegerMinusZero(std::string_view text) {
  for (auto pos = text.find("-0"); pos != std::string_view::npos; pos = text.find("-0", pos + 2)) {
    const char next = pos + 2 < text.size() ? text[pos + 2] : ' ';
    if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

}  // namespace

Json parseOrderedJson(std::string_view text) {
  if (!hasIntegerMinusZero(text)) {
    thread_local simdjson::dom::parser parser;
    // The depth limit set here stays when the parser grows for longer texts.
    thread_local const bool sized = parser.allocate(4096, kMaxDepth) == simdjson::SUCCESS;
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (sized && parser.parse(padded).get(root) == simdjson::SUCCESS) {
      if (auto value = convert(root)) return std::move(*value);
    }
  }
  // Malformed text, numbers beyond 64 bits and a minus zero: the reference decides.
  return Json::parse(text, nullptr, false);
}

}  // namespace kv
