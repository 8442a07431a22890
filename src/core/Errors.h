#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace kv {

// Base of the shell's own errors; what() is the exact text replies and log lines carry.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A service used before its init().
class StateError : public Error {
 public:
  using Error::Error;
};

// A settings file that cannot be used.
class SettingsError : public Error {
 public:
  using Error::Error;
};

// The text form of an error: the message a reply or a log line shows.
std::string errorText(const std::exception& e);
std::string errorText(const std::exception_ptr& e);

}  // namespace kv
