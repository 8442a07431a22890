// Crafted SDK archives through the bundle extraction: it ends in success or a kv::Error, and
// nothing is ever written outside the destination folder.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzCheck.h"
#include "core/Errors.h"
#include "sdk/BundleArchive.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kv-zip-fuzz-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    KV_FUZZ_CHECK(made != nullptr);
    return fs::path(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch();
  const fs::path destination = root / "a" / "bundle";
  const std::string archive(reinterpret_cast<const char*>(data), size);
  try {
    kv::sdk::unpackBundle(archive, destination);
  } catch (const kv::Error&) {
  } catch (const fs::filesystem_error&) {
    // A name the file system refuses (too long, a file where a folder must go).
  }
  // The only thing below the scratch folder is the destination and its parents.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto rel = entry.path().lexically_relative(root).string();
    KV_FUZZ_CHECK(rel == "a" || rel == "a/bundle" || rel.starts_with("a/bundle/"));
    KV_FUZZ_CHECK(!entry.is_symlink());
  }
  fs::remove_all(root / "a");
  return 0;
}
