/*
 * Gives each editor test a take file in its own temporary folder, and small builders for clips,
 * ready transcripts and editor documents. TakeFolder::SetUp creates the folder, names the take
 * talk.mp4 inside it and writes a 9-byte text into it. dir() dereferences dir_, so it and take()
 * are usable only after SetUp has run. read_text answers "<missing>" for a file it cannot read.
 * write_side_timeline writes a timeline where load_pair looks for the take's side file.
 */
#pragma once
// A take in a private folder for the editor's tests, and small record builders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "kestro/json/json.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::project::testing {

inline TimelineClip clip(std::string id, std::uint64_t start, std::uint64_t end) {
  return TimelineClip{.id = std::move(id), .start_ms = start, .end_ms = end};
}

inline TranscriptStatus ready(std::vector<TranscriptCue> cues) {
  return TranscriptStatus{.state = "ready", .reason = "", .cues = std::move(cues)};
}

inline EditorDoc make_doc(std::string project, std::optional<Timeline> timeline = std::nullopt,
                          std::uint64_t playhead_ms = 0, std::vector<std::string> hidden = {}) {
  EditorDoc doc;
  doc.project = std::move(project);
  doc.timeline = std::move(timeline);
  doc.playhead_ms = playhead_ms;
  doc.hidden = std::move(hidden);
  return doc;
}

inline std::string read_text(const std::filesystem::path& p) {
  return kestro::sys::read_file(p).value_or("<missing>");
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  // A fatal assertion here returns only from this helper, so the calling test fails but keeps
  // running.
  ASSERT_TRUE(kestro::sys::write_file_atomic(p, text)) << p;
}

// /tmp/kestro-XXXXXX/talk.mp4, a file of a few bytes (not media: views of it find no sound).
class TakeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    // Holding the TempDir in the fixture keeps the folder for the whole test.
    dir_.emplace(std::move(*dir));
    take_ = dir_->path() / "talk.mp4";
    write_text(take_, "not media");
  }

  const std::filesystem::path& dir() const { return dir_->path(); }
  const std::filesystem::path& take() const { return take_; }

  void write_side_timeline(const Timeline& t) const {
    write_text(take_timeline_path(take_), kestro::json::to_string_pretty(t));
  }

  std::optional<kestro::sys::TempDir> dir_;
  std::filesystem::path take_;
};

}  // namespace kestro::project::testing
