/*
 * Decides whether a path may be deleted, and deletes it. `refusalToDelete` compares the paths as
 * text first, then with the links above the target resolved. `deletePath` checks no bounds itself,
 * so a caller has to normalise both paths and ask for a refusal before calling it.
 */
#include "bridge/SandboxedDelete.h"

namespace kv::bridge {
namespace {

namespace fs = std::filesystem;

// Compares whole path elements, not characters: "/a/bc" against "/a/b" gives "../bc" and is
// outside, though the text begins the same.
bool insideOrSelf(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

fs::path normalisedPath(const fs::path& path) {
  fs::path out = fs::absolute(path).lexically_normal();
  // "/a/b/" has an empty filename and becomes "/a/b"; the bare root "/" has no relative part and
  // stays as it is.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

std::optional<std::string> refusalToDelete(const fs::path& target, const fs::path& sandbox) {
  bool allowed = insideOrSelf(target, sandbox);
  if (allowed && target != sandbox) {
    // A link inside the sandbox may lead out of it; the target itself is never followed.
    std::error_code ec;
    const fs::path realParent = fs::weakly_canonical(target.parent_path(), ec);
    const fs::path realSandbox = fs::weakly_canonical(sandbox, ec);
    allowed = !ec && insideOrSelf(realParent, realSandbox);
  }
  if (allowed) return std::nullopt;
  return "Refusing to delete outside app support dir. path=" + target.string() + ", sandbox=" + sandbox.string();
}

bool deletePath(const fs::path& target) {
  // The link itself is examined, so a dangling one still counts as present and is removed.
  const auto status = fs::symlink_status(target);
  if (!fs::exists(status)) return false;
  if (fs::is_directory(status)) {
    fs::remove_all(target);
  } else {
    fs::remove(target);
  }
  return true;
}

}  // namespace kv::bridge
