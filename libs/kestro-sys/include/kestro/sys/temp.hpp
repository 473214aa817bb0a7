#pragma once
// Private temporary folders and files, created exclusively.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestro::sys {

// The system's temporary folder: $TMPDIR when set and not empty, else "/tmp"; made absolute.
std::filesystem::path temp_folder();

// A new folder (mode 0700, random name) removed with everything in it on destruction. Move-only.
class TempDir {
 public:
  // In `parent` (the system's temporary folder, $TMPDIR or /tmp, when empty), named `prefix` + 6 random
  // characters.
  static std::expected<TempDir, std::error_code> create(const std::filesystem::path& parent = {},
                                                        std::string_view prefix = "kestro-");

  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;
  std::filesystem::path path_;
};

// A new empty file in `dir` (mode 0600, named `prefix` + 6 random characters), open for reading and writing
// with close-on-exec. The caller owns the descriptor and the file.
std::expected<std::pair<int, std::filesystem::path>, std::error_code> make_temp_file(
    const std::filesystem::path& dir, std::string_view prefix);

}  // namespace kestro::sys
