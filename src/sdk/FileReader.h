#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kv::sdk {

// A regular file open for positioned reads. Opening never blocks on FIFOs or devices.
class FileReader {
 public:
  // Nothing when no regular file is at `path`; throws kv::Error when one is there but cannot be
  // opened.
  static std::optional<FileReader> open(const std::string& path);

  FileReader(FileReader&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  FileReader& operator=(FileReader&& o) noexcept;
  ~FileReader();

  std::uint64_t size() const { return size_; }
  // Fills `into` from `offset`; gives the bytes read (fewer only at the end of the file). Throws
  // kv::Error on a read error.
  std::size_t read(std::uint64_t offset, std::span<char> into);

 private:
  FileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

}  // namespace kv::sdk
