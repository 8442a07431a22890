#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kv::sdk {

// Remembers which file a request path of a file route names, so that a path asked for again is
// not decoded, split and normalised again. Only the lexical resolution is kept, never whether or
// what file is there, so a file replaced or removed meanwhile is seen. Each answer is tied to the
// storage folders it was made from; when they change, everything is forgotten. Core loop only.
class ResolvedPaths {
 public:
  // The storage root and the download root ("" for none) the next answers depend on.
  void under(std::string_view root, std::string_view downloadRoot);
  // The known answer for `requestPath`: a file, or nothing for a path that would leave its
  // folder. Null when not known. Valid until the next call.
  const std::optional<std::string>* find(std::string_view requestPath) const;
  void remember(std::string_view requestPath, std::optional<std::string> file);

  std::size_t size() const { return known_.size(); }

  // Beyond this many paths all are forgotten at once; a page cannot grow the memory.
  static constexpr std::size_t kMaxPaths = 512;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string root_;
  std::string downloadRoot_;
  std::unordered_map<std::string, std::optional<std::string>, Hash, std::equal_to<>> known_;
};

}  // namespace kv::sdk
