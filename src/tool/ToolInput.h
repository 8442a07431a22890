#pragma once
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "tool/CommandRegistry.h"

namespace kv::tool {

// All of standard input.
inline std::string readStandardInput() {
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) out.append(buf, n);
  if (std::ferror(stdin)) throw std::runtime_error("Cannot read standard input");
  return out;
}

// "--name value" pairs after the sub-command; names outside `known` are usage errors.
inline std::map<std::string, std::string> parseOptions(const Args& args, std::size_t from,
                                                       const std::set<std::string>& known) {
  std::map<std::string, std::string> out;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (!known.count(args[i])) throw UsageError("unknown argument " + args[i]);
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    out[args[i].substr(2)] = args[i + 1];
    ++i;
  }
  return out;
}

// Writes all bytes to standard output.
inline void writeStandardOutput(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace kv::tool
