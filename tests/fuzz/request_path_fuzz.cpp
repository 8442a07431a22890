// A request path as the file routes take it: percent-decoded, split and resolved below each kind
// of base. Whatever resolves stays inside its base.
#include <cstdint>
#include <string>

#include "InsideCheck.h"
#include "core/Errors.h"
#include "sdk/RequestPath.h"
#include "storage/StoragePaths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto query = raw.find('?');
  const auto path = raw.substr(0, query);
  std::string decoded;
  try {
    decoded = kv::sdk::percentDecode(path);
    if (query != std::string_view::npos) (void)kv::sdk::queryParameter(raw.substr(query + 1), "url");
  } catch (const kv::Error&) {
    return 0;
  }
  for (const char* base : {"/data/kvshell/static-sdk-assets", "/data/kvshell/projects/", "/", "relative/base"}) {
    for (bool allowBase : {false, true}) {
      if (auto resolved = kv::resolveInside(base, decoded, allowBase)) checkInside(*resolved, base, allowBase);
      if (auto joined = kv::joinInside(base, kv::sdk::pathSegments(decoded), allowBase)) {
        checkInside(*joined, base, allowBase);
      }
    }
  }
  return 0;
}
