#include "kestro/project/catalog/catalog_captions.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/captions/transcription.hpp"
#include "kestro/project/catalog/catalog_payload.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;

using Answer = std::expected<json::Value, std::string>;

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links
}

std::string path_text(const fs::path& path) {
  return kestro::json::from_utf8_lossy(path.native());
}

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  return ec ? path : out;
}

void append_srt_time(std::string& out, std::uint64_t ms) {
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60,
                 ms / 1000 % 60, ms % 1000);
}

// A filter option value: a backslash before each character the option parser would take as syntax.
std::string option_escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (const char c : value) {
    if (c == '\\' || c == '\'' || c == ':' || c == '=') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The inside of a single-quoted filter graph value: the graph parser keeps everything between quotes as it
// is, so an apostrophe closes the quote, is given escaped and the quote reopens.
std::string graph_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (const char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The length of the line break at the start of `s`, or 0: CR, LF, VT, FF, NEL, LINE and PARAGRAPH SEPARATOR.
std::size_t break_at(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == '\r' || s[0] == '\n' || s[0] == '\v' || s[0] == '\f') return 1;
  if (s.starts_with("\xC2\x85")) return 2;
  if (s.starts_with("\xE2\x80\xA8") || s.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// The length of the control character at the start of `s` other than tab and the line breaks (C0, DEL and
// C1), or 0.
std::size_t control_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if ((c < 0x20 && c != '\t') || c == 0x7F) return 1;
  if (c == 0xC2 && s.size() > 1 && static_cast<unsigned char>(s[1]) >= 0x80 && static_cast<unsigned char>(s[1]) <= 0x9F)
    return 2;
  return 0;
}

// `text` without its control characters; tab and the line breaks stay.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = break_at(text.substr(i)); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else if (const std::size_t m = control_at(text.substr(i)); m > 0) {
      i += m;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// A cue's text as the SRT text lines of its block. A reader takes a blank line for the end of the cue and any
// line that holds a timing arrow for the start of another, and stops reading the file at a NUL: the control
// characters but tab and the line breaks are left out, each run of line breaks (with the blanks around it, so
// blank lines too) becomes one line feed, breaks at either end go, and a word joiner (U+2060, drawn as
// nothing) goes inside every "-->".
std::string cue_lines(std::string_view stored) {
  const std::string kept = without_controls(stored);
  const std::string_view text = kept;
  std::string out;
  out.reserve(text.size());
  bool pending_break = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = break_at(text.substr(i)); n > 0) {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      pending_break = !out.empty();
      i += n;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || break_at(text.substr(i)) > 0)) {
        i += std::max<std::size_t>(break_at(text.substr(i)), 1);
      }
      continue;
    }
    if (pending_break) out.push_back('\n');
    pending_break = false;
    if (text[i] == '>' && out.ends_with("--")) out += "\xE2\x81\xA0";
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

json::Value captions_answer(const CaptionDocument& document) {
  return json::Value::object({{"captions", json::to_value(document)}});
}

json::Value export_answer(const std::string& sidecar, std::string_view reason) {
  return json::Value::object({{"sidecar", sidecar}, {"burned", false}, {"reason", std::string(reason)}});
}

}  // namespace

std::expected<void, std::string> edit_caption(TranscriptStatus& track, std::uint64_t index, std::string_view text,
                                              std::uint64_t start_ms, std::uint64_t end_ms) {
  if (end_ms < start_ms) return std::unexpected("a caption has to end after it starts");
  if (index >= track.cues.size()) return std::unexpected("that caption is not on the track");
  TranscriptCue& cue = track.cues[static_cast<std::size_t>(index)];
  cue.text = std::string(kestro::json::trim(text));
  cue.start_ms = start_ms;
  cue.end_ms = end_ms;
  track.state = std::string(TRANSCRIPT_READY);
  track.reason.clear();
  return {};
}

void store_captions(Catalog& catalog, std::string_view path, CaptionDocument document) {
  catalog.captions.insert_or_assign(std::string(path), std::move(document));
}

CaptionDocument generate_captions(bool transcriber_installed, std::vector<TranscriptCue> cues) {
  CaptionDocument document;
  if (!cues.empty()) {
    document.status = transcript_from_cues(std::move(cues));
  } else if (transcriber_installed) {
    document.status = transcript_from_transcriber(std::string("whisper"));
  } else {
    document.status = unavailable_transcript();
  }
  return document;
}

void remember_transcript(const fs::path& take, const TranscriptStatus& status) {
  if (status.cues.empty()) return;
  {
    const auto gate = take_gate(take);
    const std::lock_guard lock(*gate);
    Timeline timeline = load_take_timeline(take).value_or(quick_timeline(path_text(take), 0, status));
    timeline.transcript = status;
    (void)write_take_timeline(take, timeline);
  }
  // Takes the take's lock itself.
  (void)sync_editor_transcript(take, status);
}

std::string captions_srt(const TranscriptStatus& status) {
  std::string out;
  std::uint64_t number = 0;
  for (const TranscriptCue& cue : status.cues) {
    if (number > 0) out.push_back('\n');
    fmt::format_to(std::back_inserter(out), "{}\n", ++number);
    append_srt_time(out, cue.start_ms);
    out += " --> ";
    append_srt_time(out, cue.end_ms);
    out.push_back('\n');
    out += cue_lines(cue.text);
    out.push_back('\n');
  }
  return out;
}

std::string caption_stem(std::string_view take_path) {
  const fs::path path{std::string(take_path)};
  if (!path.has_filename()) return "captions";
  return path_text(path.stem());
}

std::expected<std::string, std::string> write_caption_export(const fs::path& folder, std::string_view stem,
                                                             const CaptionDocument& document) {
  auto fail = [](const std::error_code& error) {
    return std::unexpected(fmt::format("could not save: {}", kestro::sys::error_text(error)));
  };
  if (auto made = kestro::sys::create_dirs(folder); !made) return fail(made.error());
  const fs::path srt = folder / (std::string(stem) + ".srt");
  if (auto written = kestro::sys::write_file_atomic(srt, captions_srt(document.status)); !written)
    return fail(written.error());
  const fs::path json_path = folder / (std::string(stem) + ".captions.json");
  if (auto written = kestro::sys::write_file_atomic(json_path, json::to_string_pretty(document)); !written)
    return fail(written.error());
  return path_text(srt);
}

int caption_alignment(std::string_view position) {
  if (position == "top") return 8;
  if (position == "middle" || position == "center") return 5;
  return 2;
}

std::string caption_burn_filter(const fs::path& srt, const CaptionStyle& style) {
  std::string font;
  for (const char c : style.font) {
    if (c != '\'' && c != ',') font.push_back(c);
  }
  const std::string look = fmt::format("FontName={},FontSize={},PrimaryColour={},BackColour={},Alignment={}",
                                       option_escaped(font), std::max<std::uint32_t>(style.size, 8),
                                       ass_color(style.color), ass_color(style.background),
                                       caption_alignment(style.position));
  return fmt::format("subtitles='{}':force_style='{}'", graph_quoted(option_escaped(srt.native())),
                     graph_quoted(look));
}

std::expected<json::Value, std::string> export_captions(const fs::path& folder, const fs::path& take,
                                                        std::string_view stem, const CaptionDocument& document,
                                                        bool burn) {
  auto sidecar = write_caption_export(folder, stem, document);
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  if (!burn) return json::Value::object({{"sidecar", *sidecar}, {"burned", false}});
  if (!regular_file_at(take)) {
    return export_answer(*sidecar,
                         "Burning captions into the picture needs the take on disk. The sidecar was written.");
  }
  // Absolute paths: a take named "-x.mp4" is never read as an option.
  const fs::path input = absolute_path(take);
  const fs::path output = input.parent_path() / (path_text(input.stem()) + ".captioned.mp4");
  // ffmpeg writes a new file beside the copy, which takes the copy's name only once it is whole: a failed or
  // cut-off burn leaves the copy that was there (or none), never a broken one.
  auto pending = kestro::sys::PendingFile::for_output(output);
  if (!pending) {
    return export_answer(*sidecar, fmt::format("Burning captions failed: {}. The sidecar was written.",
                                               kestro::sys::error_text(pending.error())));
  }
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  spec.args = {"-y",  "-i", input.native(), "-vf", caption_burn_filter(folder / (std::string(stem) + ".srt"), document.style),
               "-c:a", "copy", pending->path().native()};
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  // The copy is kept only whole, so the process's death may take the run down at once.
  spec.parent_death_signal = SIGKILL;
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) {
    return export_answer(
        *sidecar, fmt::format("Burning captions into the picture needs FFmpeg beside the app ({}). The sidecar "
                              "was written.",
                              kestro::sys::error_text(child.error())));
  }
  const kestro::sys::ExitStatus status = child->wait();
  const std::string errors = child->take_err();
  if (status.success() && media_reads_back(pending->path())) {
    if (auto done = pending->commit(); !done) {
      return export_answer(*sidecar, fmt::format("Burning captions failed: {}. The sidecar was written.",
                                                 kestro::sys::error_text(done.error())));
    }
    return json::Value::object({{"sidecar", *sidecar}, {"burned", true}, {"output", path_text(output)}});
  }
  return export_answer(*sidecar,
                       fmt::format("Burning captions failed: {}. The sidecar was written.", ffmpeg_line(errors)));
}

Answer captions_generate_action(const fs::path& folder, const json::Value& payload) {
  const std::string path = text_field(payload, "path");
  // Transcription and the copy into the take's files run before the catalog is locked: they may take minutes.
  TranscriptStatus status = transcribe_media(fs::path(path));
  remember_transcript(fs::path(path), status);
  return update_catalog(folder, [&](Catalog& catalog) -> Answer {
    CaptionDocument document;
    if (const auto found = catalog.captions.find(path); found != catalog.captions.end())
      document.style = found->second.style;
    document.status = std::move(status);
    store_captions(catalog, path, document);
    return captions_answer(document);
  });
}

Answer captions_edit_action(const fs::path& folder, const json::Value& payload) {
  const std::string path = text_field(payload, "path");
  auto edited = update_catalog(folder, [&](Catalog& catalog) -> std::expected<CaptionDocument, std::string> {
    CaptionDocument document;
    if (const auto found = catalog.captions.find(path); found != catalog.captions.end()) document = found->second;
    if (auto done = edit_caption(document.status, count_field(payload, "index").value_or(0),
                                 text_field(payload, "text"), count_field(payload, "startMs").value_or(0),
                                 count_field(payload, "endMs").value_or(0));
        !done) {
      return std::unexpected(std::move(done.error()));
    }
    store_captions(catalog, path, document);
    return document;
  });
  if (!edited) return std::unexpected(std::move(edited.error()));
  // After the catalog lock is released: the copy takes the take's own lock.
  remember_transcript(fs::path(path), edited->status);
  return captions_answer(*edited);
}

Answer captions_export_action(const fs::path& folder, const json::Value& payload) {
  const std::string path = text_field(payload, "path");
  const bool burn = flag_field(payload, "burn");
  CaptionDocument document = generate_captions(false, {});
  if (auto catalog = load_catalog(folder)) {
    if (const auto found = catalog->captions.find(path); found != catalog->captions.end())
      document = found->second;
  }
  return export_captions(folder, fs::path(path), caption_stem(path), document, burn);
}

}  // namespace kestro::project
