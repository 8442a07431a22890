/*
 * Turns an exception into message text: a null pointer gives empty text, while an empty what() or
 * a type not caught by name gives "Unknown error".
 */
#include "core/Errors.h"

namespace kv {

std::string errorText(const std::exception& e) {
  std::string text = e.what();
  return text.empty() ? std::string("Unknown error") : text;
}

std::string errorText(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return errorText(ex);
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::string(s) : std::string("Unknown error");
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace kv
