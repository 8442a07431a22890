/*
 * Turns a path into decrypted log parts in day and part order. Whatever the source, a folder, a
 * lone file or a zip, it is first reduced to Found records whose read callback fetches the bytes
 * later. The records are then sorted, and only after that are they read and decrypted one by one.
 * A part that fails at that stage comes back with an error text next to the others, while a path
 * that cannot be opened or listed throws.
 */
#include "logging/file/LogReader.h"

#include <zip.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "core/Errors.h"
#include "logging/file/LogDays.h"
#include "storage/AtomicFile.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

struct Found {
  std::string day;  // empty for a lone part
  int part = 0;
  std::string name;
  // Called from decrypt(), so a failing read lands in that part's error and does not end the whole
  // listing.
  std::function<std::string()> read;
};

// Compares the part as a number, so a2 comes before a10, which sorting by name would reverse.
void sortParts(std::vector<Found>& parts) {
  std::sort(parts.begin(), parts.end(),
            [](const Found& a, const Found& b) { return std::tie(a.day, a.part) < std::tie(b.day, b.part); });
}

LogPart decrypt(const Found& f, const AesCbcCipher& cipher) {
  LogPart out{f.name, {}, {}};
  try {
    out.text = cipher.decryptText(f.read());
  } catch (const std::exception& e) {
    out.error = errorText(e);
  }
  return out;
}

void collectDay(const fs::path& dayFolder, const std::string& day, std::vector<Found>& out) {
  for (const auto& e : fs::directory_iterator(dayFolder)) {
    if (!e.is_regular_file()) continue;
    const auto name = e.path().filename().string();
    if (auto n = partNumberOf(name)) {
      out.push_back({day, *n, day + "/" + name, [p = e.path()] { return readWholeFile(p); }});
    }
  }
}

bool isDayFolder(const fs::path& p) {
  return dayFolderDate(p.filename().string()).has_value();
}

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::vector<LogPart> readZip(const fs::path& path, const AesCbcCipher& cipher) {
  int err = 0;
  // Shared, because each read callback holds a copy: the archive has to stay open until the last
  // record has been read.
  std::shared_ptr<zip_t> z(zip_open(path.c_str(), ZIP_RDONLY, &err), ZipCloser{});
  if (!z) throw Error("Cannot open " + path.string() + " as a zip archive");
  std::vector<Found> parts;
  const auto count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    const auto slash = name.find('/');
    // Keeps names with exactly one slash: "250301/a1.bin" goes on, "a1.bin" and
    // "logs/250301/a1.bin" are skipped.
    if (slash == std::string::npos || name.find('/', slash + 1) != std::string::npos) continue;
    const std::string day = name.substr(0, slash);
    const auto n = partNumberOf(name.substr(slash + 1));
    if (!n || !dayFolderDate(day)) continue;
    parts.push_back({day, *n, name, [z, i, name] {
                       zip_stat_t st;
                       if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) {
                         throw Error("Cannot read " + name);
                       }
                       std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(
                           zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0), zip_fclose);
                       if (!f) throw Error("Cannot read " + name);
                       std::string data(static_cast<std::size_t>(st.size), '\0');
                       // A short read counts as a failure too, so a truncated entry never reaches
                       // the cipher as if it were complete.
                       if (zip_fread(f.get(), data.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
                         throw Error("Cannot read " + name);
                       }
                       return data;
                     }});
  }
  sortParts(parts);
  std::vector<LogPart> out;
  for (const auto& p : parts) out.push_back(decrypt(p, cipher));
  return out;
}

}  // namespace

std::vector<LogPart> readLogParts(const fs::path& path, const AesCbcCipher& cipher) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw Error("No such file or folder: " + path.string());
  std::vector<Found> parts;
  if (fs::is_regular_file(status)) {
    const auto name = path.filename().string();
    // The file name decides: one that parses as a part is read directly, and any other regular
    // file has to open as a zip.
    if (partNumberOf(name)) {
      return {decrypt({"", 0, name, [path] { return readWholeFile(path); }}, cipher)};
    }
    return readZip(path, cipher);
  }
  if (!fs::is_directory(status)) throw Error("Not a log folder, day folder, part file or zip: " + path.string());
  if (isDayFolder(path)) {
    collectDay(path, path.filename().string(), parts);
  } else {
    for (const auto& e : fs::directory_iterator(path)) {
      if (e.is_directory() && isDayFolder(e.path())) collectDay(e.path(), e.path().filename().string(), parts);
    }
  }
  sortParts(parts);
  std::vector<LogPart> out;
  for (const auto& p : parts) out.push_back(decrypt(p, cipher));
  return out;
}

}  // namespace kv
