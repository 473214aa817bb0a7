// The asset-protocol scope against real folders, files and links.

#include "asset_scope.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "kestro/sys/temp.hpp"

namespace kestrova::window {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// <tmp>/lib (allowed) with a file, a nested file and links; <tmp>/lib2 and <tmp>/outside beside it.
class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    touch(lib() / "take.png");
    touch(lib() / "deep" / "er" / "still.jpg");
    touch(root_ / "lib2" / "take.png");
    touch(root_ / "outside" / "secret.png");
    fs::create_symlink(root_ / "outside" / "secret.png", lib() / "escape.png");
    fs::create_directory_symlink(root_ / "outside", lib() / "outdir");
    fs::create_symlink(lib() / "take.png", root_ / "outside" / "back-in.png");
    scope_.allow_folder(lib());
  }
  fs::path lib() const { return root_ / "lib"; }

  kestro::sys::TempDir dir_ = kestro::sys::TempDir::create({}, "kestrova-scope-").value();
  fs::path root_;
  AssetScope scope_;
};

TEST_F(AssetScopeTest, ResolvesOnlyRegularFilesWhoseCanonicalPathIsInside) {
  struct Case {
    std::string path;
    std::optional<std::string> resolved;  // relative to the temporary root
  };
  const Case cases[] = {
      {"lib/take.png", "lib/take.png"},
      {"lib/deep/er/still.jpg", "lib/deep/er/still.jpg"},
      {"lib/deep/../take.png", "lib/take.png"},
      {"lib/./deep/er/../er/still.jpg", "lib/deep/er/still.jpg"},
      {"lib/../outside/secret.png", std::nullopt},  // ".." out of the folder
      {"lib/deep/../../outside/secret.png", std::nullopt},
      {"lib/escape.png", std::nullopt},         // a link inside that points outside
      {"lib/outdir/secret.png", std::nullopt},  // a linked folder that lies outside
      {"outside/back-in.png", "lib/take.png"},  // a link outside that points in: its target is inside
      {"lib2/take.png", std::nullopt},          // a sibling whose name starts like the folder
      {"lib/missing.png", std::nullopt},
      {"lib/deep", std::nullopt},  // a folder is no file
      {"lib", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = scope_.resolve(root_ / c.path);
    if (c.resolved) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, root_ / *c.resolved);
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
}

TEST_F(AssetScopeTest, RelativePathsAreRefused) {
  fs::current_path(root_);
  EXPECT_FALSE(scope_.resolve("lib/take.png").has_value());
}

TEST_F(AssetScopeTest, FoldersAreJudgedByWhatTheyAreAtEachCheck) {
  AssetScope scope;
  scope.allow_folder(root_ / "later");  // not there yet
  EXPECT_FALSE(scope.resolve(root_ / "later" / "a.png").has_value());
  touch(root_ / "later" / "a.png");
  EXPECT_TRUE(scope.resolve(root_ / "later" / "a.png").has_value());

  // An allowed folder that becomes a link to elsewhere allows what the link points at, since the check is
  // made on canonical paths at the time of the request.
  AssetScope linked;
  fs::create_directory_symlink(root_ / "outside", root_ / "alias");
  linked.allow_folder(root_ / "alias");
  EXPECT_EQ(linked.resolve(root_ / "alias" / "secret.png"), root_ / "outside" / "secret.png");
  EXPECT_EQ(linked.resolve(root_ / "outside" / "secret.png"), root_ / "outside" / "secret.png");
  EXPECT_FALSE(linked.resolve(lib() / "take.png").has_value());
}

// What the scheme opens is what the descriptor is, checked after the open: the name may have changed since
// the scope's check. Nothing it meets makes the open wait (a named pipe would hold a plain open until a
// writer came, and the window's every reply and paint with it), and a final link is not followed.
TEST_F(AssetScopeTest, TheOpenChecksTheDescriptorAndNeverWaits) {
  using namespace std::chrono_literals;
  fs::create_symlink(lib() / "missing.png", lib() / "dangling.png");
  ASSERT_EQ(::mkfifo((lib() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(lib() / "pipe", lib() / "to-pipe.png");
  const fs::path file = lib() / "take.png";
  const auto swap_in = [&](const std::function<void(const fs::path&)>& make) {
    return [&, make] {
      make(lib() / "swap");
      fs::rename(lib() / "swap", file);
    };
  };
  struct Case {
    std::string what;
    fs::path path;
    std::function<void()> after_check;  // what happens to the name between the check and the open
    std::optional<std::string> read;    // the bytes read, or none when the scheme refuses
  };
  const std::vector<Case> cases{
      {"a regular file", file, {}, "x"},
      {"a link inside to a file inside", root_ / "outside" / "back-in.png", {}, "x"},
      {"a dangling link", lib() / "dangling.png", {}, std::nullopt},
      {"a link to a named pipe", lib() / "to-pipe.png", {}, std::nullopt},
      {"a named pipe renamed over the file", file,
       swap_in([](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }), std::nullopt},
      {"a link renamed over the file", file,
       swap_in([&](const fs::path& at) { fs::create_symlink(root_ / "outside" / "secret.png", at); }),
       std::nullopt},
      {"the file removed", file, [&] { fs::remove(file); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    touch(file);
    const auto canonical = scope_.resolve(c.path);
    if (c.after_check) c.after_check();
    // On a thread of its own, so that an open that waits fails the case instead of holding the test.
    auto opening =
        std::async(std::launch::async, [&] { return canonical ? open_resolved(*canonical) : std::nullopt; });
    if (opening.wait_for(30s) != std::future_status::ready) {
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets it go
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the open waited";
      continue;
    }
    const auto opened = opening.get();
    if (!c.read) {
      EXPECT_FALSE(opened.has_value());
      continue;
    }
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
    char bytes[8] = {};
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(
                                     std::max<ssize_t>(0, ::read(opened->get(), bytes, sizeof bytes)))),
              *c.read);
  }
}

TEST(AssetScope, EmptyAndDefaultFolders) {
  AssetScope scope;
  scope.allow_folder({});
  EXPECT_TRUE(scope.folders().empty());
  DefaultFolders folders;
  folders.home = "/h";
  folders.video = "/h/Videos";
  folders.app_data = "/h/.local/share/app";
  allow_default_folders(scope, folders);
  EXPECT_EQ(scope.folders(),
            (std::vector<fs::path>{"/h", "/h/.kestrova", "/h/Videos", "/h/.local/share/app"}));
}

TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
  EXPECT_FALSE(path_within("/x/b", "/a/b"));
}

TEST(AssetPathFromUriPath, DecodesAndRoots) {
  struct Case {
    std::string uri_path;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/%2Fhome%2Fu%2Fa%20b.png", "/home/u/a b.png"},  // the whole path encoded, as the page script does
      {"/home/u/a.png", "/home/u/a.png"},
      {"//home/u/a.png", "/home/u/a.png"},
      {"home/u/a.png", "/home/u/a.png"},
      {"/%2F%2Fhome/u/%C3%A9t%C3%A9.png", "/home/u/\xC3\xA9t\xC3\xA9.png"},
      {"/%2Fa%2F..%2Fb", "/a/../b"},  // left for the scope's canonical check
      {"/%zz", std::nullopt},
      {"/a%2", std::nullopt},
      {"/a%", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/%2F", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri_path);
    const auto got = asset_path_from_uri_path(c.uri_path);
    if (c.path) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->string(), *c.path);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

}  // namespace
}  // namespace kestrova::window
