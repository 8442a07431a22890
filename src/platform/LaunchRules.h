#pragma once
#include <string>
#include <string_view>

#include "core/Errors.h"
#include "platform/UrlLauncher.h"

namespace kv::platform {

// An address that the asked launch mode cannot open.
class LaunchArgumentError : public Error {
 public:
  using Error::Error;
};

// The scheme of an absolute address in lower case; empty when it has none.
std::string uriScheme(std::string_view url);

// Throws LaunchArgumentError when `mode` is an in-app mode and `url` is not an http or https
// address.
void requireLaunchable(std::string_view url, LaunchMode mode);

}  // namespace kv::platform
