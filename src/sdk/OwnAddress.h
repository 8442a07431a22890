#pragma once
#include <string_view>

namespace kv::sdk {

// Whether `url` names the file server listening on `port`: scheme https, host "localhost" or
// "127.0.0.1" (any case), exactly that port and no user info. Anything else, including addresses
// that merely begin like ours ("https://localhost.example/", "https://localhost:PORT@host/"), is
// another server.
bool namesServerOn(std::string_view url, int port);

// The same for this run's file server; false before it has a port.
bool isOwnServerUrl(std::string_view url);

}  // namespace kv::sdk
