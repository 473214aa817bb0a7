#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestro/sys/env.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::sys {
namespace {

namespace fs = std::filesystem;

TEST(FfmpegBin, EnvironmentVariable) {
  auto tmp = TempDir::create();
  ASSERT_TRUE(tmp.has_value());
  const fs::path file = tmp->path() / "my ffmpeg";
  std::ofstream(file) << "";
  const fs::path not_utf8 = tmp->path() / "ffmpeg\xff";
  std::ofstream(not_utf8) << "";

  // Without a usable FFMPEG_PATH the fixed folders or the bare name decide.
  const std::string fallback = fs::is_regular_file("/opt/homebrew/bin/ffmpeg") ? "/opt/homebrew/bin/ffmpeg"
                               : fs::is_regular_file("/usr/local/bin/ffmpeg")  ? "/usr/local/bin/ffmpeg"
                               : fs::is_regular_file("/usr/bin/ffmpeg")        ? "/usr/bin/ffmpeg"
                                                                               : "ffmpeg";
  const struct {
    const char* name;
    std::string value;
    std::string program;
  } cases[] = {
      {"a file, trimmed", "  " + file.string() + " \n", file.string()},
      {"a folder is ignored", tmp->path().string(), fallback},
      {"blanks are ignored", "   ", fallback},
      {"a missing file is ignored", (tmp->path() / "nope").string(), fallback},
      {"a name that is not UTF-8 is ignored", not_utf8.string(), fallback},
  };
  ScopedEnv env;
  for (const auto& c : cases) {
    env.set("FFMPEG_PATH", c.value);
    EXPECT_EQ(ffmpeg_bin(), c.program) << c.name;
  }
  env.unset("FFMPEG_PATH");
  EXPECT_EQ(ffmpeg_bin(), fallback);
}

TEST(FfmpegBin, BesideTheProgram) {
  // A copy of a small program that prints ffmpeg_bin(), with a file "ffmpeg" next to it.
  auto tmp = TempDir::create();
  ASSERT_TRUE(tmp.has_value());
  const fs::path helper = tmp->path() / "probe";
  fs::copy_file(KESTRO_SYS_FFMPEG_PROBE_HELPER, helper);
  fs::permissions(helper, fs::perms::owner_all);

  ProcessSpec spec;
  spec.program = helper.string();
  spec.env_unset = {"FFMPEG_PATH"};
  auto before = run(spec, std::chrono::seconds(10));
  ASSERT_TRUE(before.has_value());
  EXPECT_NE(before->out, (tmp->path() / "ffmpeg").string());

  std::ofstream(tmp->path() / "ffmpeg") << "";
  auto after = run(spec, std::chrono::seconds(10));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->out, (tmp->path() / "ffmpeg").string());

  // FFMPEG_PATH still comes first.
  const fs::path chosen = tmp->path() / "chosen";
  std::ofstream(chosen) << "";
  spec.env_unset.clear();
  spec.env_set = {{"FFMPEG_PATH", chosen.string()}};
  auto first = run(spec, std::chrono::seconds(10));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->out, chosen.string());
}

}  // namespace
}  // namespace kestro::sys
