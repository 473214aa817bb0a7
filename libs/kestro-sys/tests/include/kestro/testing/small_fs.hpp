#pragma once
// A small file system of its own (a tmpfs of a few blocks, mounted on a private folder) for the tests of what
// happens when a disk is full. Mounting needs root: where it cannot be done, error() says why and the test
// ends with KESTRO_REQUIRE(fs.mounted()).

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestro::testing {

class SmallFs {
 public:
  // A tmpfs of `bytes` (rounded up to whole pages by the kernel) on a new folder below `parent`.
  SmallFs(const std::filesystem::path& parent, std::uint64_t bytes) : path_(parent / "small-fs") {
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (ec) {
      error_ = ec.message();
    } else if (::mount("kestro-small-fs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallFs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

  // Fills what is left, but `keep` bytes, with a file named "filler".
  void fill_leaving(std::uint64_t keep) const {
    struct statvfs st {};
    if (::statvfs(path_.c_str(), &st) != 0) return;
    const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (free <= keep) return;
    std::ofstream filler(path_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    for (std::uint64_t left = free - keep; left > 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
      filler.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace kestro::testing
