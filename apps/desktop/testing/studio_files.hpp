#pragma once
// Helpers for the tests of the settings folder and the studio files: a private per-user root and plain file
// access.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "kestro/sys/temp.hpp"

namespace kestrova::testing {

// A private temporary folder that stands for the per-user root (never the real HOME).
class RootFixture {
 public:
  RootFixture() : dir_(kestro::sys::TempDir::create({}, "kestrova-test-").value()) {}
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path settings() const { return root() / ".kestrova"; }

 private:
  kestro::sys::TempDir dir_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The permission bits of a file or folder, or -1 when it is missing.
inline int mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Sets the process's umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace kestrova::testing
