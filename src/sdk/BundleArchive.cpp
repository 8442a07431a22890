/*
 * Reads a zip archive from memory with libzip, writes its entries below a folder, and puts a
 * finished folder in the place of another by renaming. unpackBundle sets up the budget before it
 * creates any folder, then sends each name through entryTarget and each file's data through
 * writeEntry. A failure part way throws and leaves the files written so far, as nothing here
 * removes them. swapFolderIn tries an atomic exchange and turns to swapFolderByRenames only where
 * that is not supported.
 */
#include "sdk/BundleArchive.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/Errors.h"

namespace kv::sdk {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
  // Discarding fits an archive that is only read: there are no changes to write back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's place below `folder`, or nothing when it would leave it.
std::optional<fs::path> entryTarget(const fs::path& folder, std::string_view name) {
  // The empty test comes first because front() on an empty view is undefined. unpackBundle's later
  // name.back() relies on it too.
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out = folder;
  std::size_t pos = 0;
  bool any = false;
  // Takes one segment per round: "a//./b.js" gives "a", "", "." and "b.js", and so folder/a/b.js.
  // With `<=`, the name "a/" ends in a last empty segment, which is ignored.
  while (pos <= name.size()) {
    const auto slash = name.find('/', pos);
    const auto seg = name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (seg == "..") return std::nullopt;
    if (seg.find('\0') != std::string_view::npos) return std::nullopt;
    if (!seg.empty() && seg != ".") {
      out /= std::string(seg);
      any = true;
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  // A name such as "./" adds no segment and would stand for `folder` itself.
  if (!any) return std::nullopt;
  return out;
}

void writeEntry(zip_t* archive, zip_uint64_t index, const fs::path& target, const UnpackBudget& budget) {
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw Error("Cannot read archive entry " + target.filename().string() + ": " + zip_strerror(archive));
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("Cannot write " + target.string() + ": " + std::strerror(errno));
  std::vector<char> buffer(64 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    const auto n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) {
      ::close(fd);
      throw Error("Cannot read archive entry " + target.filename().string() + ": " + zip_file_strerror(entry.get()));
    }
    if (n == 0) break;
    // The block is counted before it is written, so when the check throws, that block never
    // reaches the file. The descriptor is a plain int, hence the close by hand on each way out.
    written += static_cast<std::uint64_t>(n);
    try {
      budget.checkEntryGrowth(index, written, target.filename().string());
    } catch (...) {
      ::close(fd);
      throw;
    }
    std::size_t done = 0;
    // write() may take less than it was given: if 40000 of 65536 bytes go out, the next round
    // sends the other 25536.
    while (done < static_cast<std::size_t>(n)) {
      const auto w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        // The text is taken before close(), which may overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw Error("Cannot write " + target.string() + ": " + why);
      }
      done += static_cast<std::size_t>(w);
    }
  }
  // Some write errors are reported only on close, so its result decides whether the file counts as
  // written.
  if (::close(fd) != 0) throw Error("Cannot write " + target.string() + ": " + std::strerror(errno));
}

}  // namespace

void unpackBundle(const std::string& archive, const fs::path& folder, const UnpackLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from `archive`, which must stay
  // unchanged while `zip` is open.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error("Cannot read the SDK archive: " + why);
  }
  // A successful open takes over `source`; after a failed one it still belongs to this function,
  // which frees it below.
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    zip_source_free(source);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error("Cannot read the SDK archive: " + why);
  }
  zip_error_fini(&error);

  const UnpackBudget budget(zip.get(), limits, folder, "The SDK archive");
  fs::create_directories(folder);
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* rawName = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!rawName) throw Error(std::string("Cannot read the SDK archive: ") + zip_strerror(zip.get()));
    const std::string_view name = rawName;
    const auto target = entryTarget(folder, name);
    if (!target) continue;
    if (name.back() == '/') {
      fs::create_directories(*target);
    } else {
      // An archive need not list a folder before the files in it, so parents are created here.
      fs::create_directories(target->parent_path());
      writeEntry(zip.get(), static_cast<zip_uint64_t>(i), *target, budget);
    }
  }
}

std::optional<fs::path> swapFolderIn(const fs::path& incoming, const fs::path& target) {
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return incoming;
  const int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) return swapFolderByRenames(incoming, target);
  // ENOENT can also mean that `incoming` is missing; the plain rename below then fails as well and
  // reports it.
  if (err != ENOENT) {
    throw Error("Cannot swap " + incoming.string() + " into " + target.string() + ": " + std::strerror(err));
  }
  // No folder there yet: a plain rename.
  std::error_code ec;
  fs::rename(incoming, target, ec);
  if (ec) throw Error("Cannot move " + incoming.string() + " to " + target.string() + ": " + ec.message());
  return std::nullopt;
}

std::optional<fs::path> swapFolderByRenames(const fs::path& incoming, const fs::path& target) {
  fs::path aside = incoming;
  aside += ".old";
  std::error_code ec;
  // A leftover from an earlier swap would block the rename, since a folder cannot replace one that
  // is not empty. A failure here shows up in that rename, which sets `ec` anew.
  fs::remove_all(aside, ec);
  fs::rename(target, aside, ec);
  const bool hadOld = !ec;
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw Error("Cannot move " + target.string() + " aside: " + ec.message());
  }
  fs::rename(incoming, target, ec);
  if (ec) {
    const std::string why = ec.message();
    if (hadOld) fs::rename(aside, target, ec);  // put the old folder back
    throw Error("Cannot move " + incoming.string() + " to " + target.string() + ": " + why);
  }
  if (!hadOld) return std::nullopt;
  return aside;
}

fs::path bundleStagingFolder(const fs::path& storageRoot) {
  return storageRoot / ".sdk-staging";
}

}  // namespace kv::sdk
