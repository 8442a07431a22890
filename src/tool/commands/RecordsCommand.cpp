/*
 * Reads, writes, lists and deletes encrypted records in local storage, one action per call. The
 * cipher is initialised first for all actions; each branch then parses its own options and
 * initialises storage only once they are valid. Three actions work through the storage service,
 * while get finds the record's file through it but decrypts that file itself. A missing record or
 * invalid JSON input gives exit code 1, and wrong usage throws UsageError.
 */
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "storage/AtomicFile.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "tool/CommandRegistry.h"
#include "tool/RunOnLoop.h"
#include "tool/ToolInput.h"

namespace kv::tool {
namespace {

using Json = nlohmann::ordered_json;

// parseOptions hands back names without the leading dashes, hence the lookup of "namespace". An
// unknown name is an error and never falls back to a default namespace.
StorageNamespace namespaceOf(const std::map<std::string, std::string>& opts) {
  const auto it = opts.find("namespace");
  if (it == opts.end()) throw UsageError("--namespace is required");
  auto ns = storageNamespaceFromText(it->second);
  if (!ns)
    throw UsageError("unknown namespace " + it->second + " (global, projects, staticSdkAssets, downloadedFiles)");
  return *ns;
}

// Requires only that the option is present; the text is passed on unchecked.
std::string keyOf(const std::map<std::string, std::string>& opts) {
  const auto it = opts.find("key");
  if (it == opts.end()) throw UsageError("--key is required");
  return it->second;
}

int recordsCommand(const Args& args) {
  if (args.empty()) throw UsageError("expected get, put, list or delete");
  const std::string& action = args[0];
  // Runs before the action is even compared, so an unknown action is reported only after the
  // cipher has been set up.
  runOnLoop(CryptoService::instance().init());
  auto& storage = LocalStorageService::instance();

  if (action == "get") {
    const auto opts = parseOptions(args, 1, {"--namespace", "--key"});
    const auto ns = namespaceOf(opts);
    const auto key = keyOf(opts);
    runOnLoop(storage.init());
    const auto file = storage.keyFilePath(ns, key);
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as a missing record
    // instead of throwing.
    if (!std::filesystem::exists(file, ec)) {
      std::fprintf(stderr, "kvctl records: no record %s in %s (%s)\n", key.c_str(), std::string(folderName(ns)).c_str(),
                   file.c_str());
      return 1;
    }
    // Read directly so a damaged record reports why.
    const auto text = CryptoService::instance().cipher().decryptText(readWholeFile(file));
    // The whole stored object is printed, not just its data. The ordered JSON type keeps the
    // members in their stored order.
    writeStandardOutput(Json::parse(text).dump(2) + "\n");
    return 0;
  }
  if (action == "put") {
    const auto opts = parseOptions(args, 1, {"--namespace", "--key", "--etag"});
    const auto ns = namespaceOf(opts);
    const auto key = keyOf(opts);
    Json data;
    try {
      // Parsed before storage is initialised, so invalid input leaves the existing record
      // untouched.
      data = Json::parse(readStandardInput());
    } catch (const Json::parse_error& e) {
      std::fprintf(stderr, "kvctl records put: standard input is not valid JSON: %s\n", e.what());
      return 1;
    }
    std::optional<std::string> etag;
    // Without --etag the optional stays empty, which save() can tell apart from an etag given as
    // empty text.
    if (auto it = opts.find("etag"); it != opts.end()) etag = it->second;
    runOnLoop(storage.init());
    runOnLoop(storage.save(ns, key, std::move(data), etag));
    // The path is printed only after save() has finished, so a script can use it as a sign of
    // success.
    std::printf("%s\n", storage.keyFilePath(ns, key).c_str());
    return 0;
  }
  if (action == "list") {
    const auto opts = parseOptions(args, 1, {"--namespace", "--path"});
    const auto ns = namespaceOf(opts);
    std::optional<std::string> sub;
    // Without --path the optional stays empty and no subfolder is passed to listKeys.
    if (auto it = opts.find("path"); it != opts.end()) sub = it->second;
    runOnLoop(storage.init());
    auto keys = runOnLoop(storage.listKeys(ns, sub));
    // Sorted here so that the output does not depend on the order in which listKeys returns the
    // keys.
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) std::printf("%s\n", k.c_str());
    return 0;
  }
  if (action == "delete") {
    const auto opts = parseOptions(args, 1, {"--namespace", "--key"});
    const auto ns = namespaceOf(opts);
    const auto key = keyOf(opts);
    runOnLoop(storage.init());
    // A false result is reported as a missing record, so deleting the same key twice gives 0 and
    // then 1.
    if (!runOnLoop(storage.deleteKey(ns, key))) {
      std::fprintf(stderr, "kvctl records: no record %s in %s\n", key.c_str(), std::string(folderName(ns)).c_str());
      return 1;
    }
    return 0;
  }
  throw UsageError("unknown action " + action + " (get, put, list or delete)");
}

const CommandRegistration registration{
    "records",
    {"read, write, list and delete encrypted storage records",
     "kvctl [GLOBAL] records get    --namespace NS --key KEY\n"
     "       kvctl [GLOBAL] records put    --namespace NS --key KEY [--etag ETAG]  < value.json\n"
     "       kvctl [GLOBAL] records list   --namespace NS [--path SUBFOLDER]\n"
     "       kvctl [GLOBAL] records delete --namespace NS --key KEY\n"
     "\n"
     "NS is global, projects, staticSdkAssets or downloadedFiles (or its folder name). A key of\n"
     "namespace projects is PROJECTID/KEY. get prints the stored record (for saved values the\n"
     "envelope with createdAt, updatedAt, etag and data); put stores the JSON value read from\n"
     "standard input in that envelope, as a page's save does, and prints the record's file.\n",
     recordsCommand}};

}  // namespace
}  // namespace kv::tool
