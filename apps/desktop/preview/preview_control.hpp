#pragma once
// The external preview control: small files in the settings folder (`.kestrova` under the per-user root)
// through which programs of the same user ("cli", "mcp") drive the studio's live preview and read back what
// it does.
//
//   preview-holder           who holds the preview: "studio", "cli" or "mcp"
//   preview-holder-request   "{number} {holder}", written by a client before its "start"
//   preview-control          one action: "{word} [{number} [{fit}] [{source name…}]]"
//   preview-control.lock     exists while someone reads or writes the two files above
//   preview-watch.json       PreviewWatch, rewritten by every poll of the studio
//   preview-match.json       {"matches":…,"sentence":…}, the UI's verdict on the preview
//
// Every file this module writes is replaced whole through a temporary file and a rename, so a client never
// reads a torn file. The control lock is created exclusively and retried every 10 ms; an existing lock older
// than CONTROL_LOCK_STALE (a client that died holding it) is removed, and a fresh one gives up with
// "preview control is busy" after more than CONTROL_LOCK_WAIT.
//
// Threads: any; the studio calls these from its command thread. Waiting for the control lock sleeps the
// caller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "kestro/json/record.hpp"

namespace kestrova::preview {

inline constexpr std::string_view PREVIEW_HOLDER_FILE = "preview-holder";
inline constexpr std::string_view PREVIEW_HOLDER_REQUEST_FILE = "preview-holder-request";
inline constexpr std::string_view PREVIEW_CONTROL_FILE = "preview-control";
inline constexpr std::string_view PREVIEW_CONTROL_LOCK_FILE = "preview-control.lock";
inline constexpr std::string_view PREVIEW_WATCH_FILE = "preview-watch.json";
inline constexpr std::string_view PREVIEW_MATCH_FILE = "preview-match.json";

inline constexpr std::chrono::milliseconds CONTROL_LOCK_WAIT{2000};
inline constexpr std::chrono::milliseconds CONTROL_LOCK_POLL{10};
inline constexpr std::chrono::seconds CONTROL_LOCK_STALE{10};

// One action of `preview-control`.
struct PreviewAction {
  std::string word;                 // the first word, never empty
  std::uint64_t number = 0;         // the second word as a request number; 0 when absent or not a number
  std::optional<std::string> fit;   // "fill", "fit" or "stretch": the third word after "fit" or "start"
  std::optional<std::string> rest;  // the words after the second (less the fit), joined by single spaces

  bool operator==(const PreviewAction&) const = default;
};

// The status file `preview-watch.json`, written compact with its keys in this order.
struct PreviewWatch {
  bool watching = false;
  bool has_frame = false;
  bool unavailable = false;
  std::string note;
  std::string shared;
  std::uint64_t at_ms = 0;
  std::uint64_t applied_ms = 0;
  std::string fit;
  std::string crop;
  std::string aspect;
  std::string source;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool replaced = false;

  bool operator==(const PreviewWatch&) const = default;

  static constexpr std::string_view json_name = "PreviewWatch";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using W = PreviewWatch;
    return std::tuple{required("watching", &W::watching),
                      required("has_frame", &W::has_frame),
                      required("unavailable", &W::unavailable),
                      required("note", &W::note),
                      required("shared", &W::shared),
                      required("at_ms", &W::at_ms),
                      required("applied_ms", &W::applied_ms),
                      defaulted("fit", &W::fit),
                      defaulted("crop", &W::crop),
                      defaulted("aspect", &W::aspect),
                      defaulted("source", &W::source),
                      optional("width", &W::width),
                      optional("height", &W::height),
                      defaulted("replaced", &W::replaced)};
  }
};

// `preview-match.json`.
struct PreviewMatch {
  bool matches = false;
  std::string sentence;

  static constexpr std::string_view json_name = "PreviewMatch";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("matches", &PreviewMatch::matches),
                      required("sentence", &PreviewMatch::sentence)};
  }
};

// Writes `preview-holder`: "cli" or "mcp" (exactly, after trimming white space), anything else as "studio".
std::expected<void, std::string> write_preview_holder(const std::filesystem::path& home,
                                                      std::string_view holder);

// The request of `preview-holder-request` in the settings folder: (number, holder word); none when the file
// is missing, unreadable, not UTF-8, or lacks a number or a holder word.
std::optional<std::pair<std::uint64_t, std::string>> read_holder_request(
    const std::filesystem::path& settings_dir);

// Removes `preview-holder-request` when it holds a request with this number. Takes no lock.
void clear_holder_request(const std::filesystem::path& settings_dir, std::uint64_t number);

// Under the control lock: when the request has this number, makes its holder ("cli" or "mcp") the holder and
// removes the request (a request for another word is removed without a change). Errors: the system's text, or
// PreviewError::ControlBusy.
std::expected<void, std::string> accept_preview_holder(const std::filesystem::path& home,
                                                       std::uint64_t number);

// Under the control lock: clear_holder_request. Errors as accept_preview_holder.
std::expected<void, std::string> dismiss_preview_holder(const std::filesystem::path& home,
                                                        std::uint64_t number);

// Under the control lock: reads, removes and parses `preview-control`. None when the lock cannot be had, the
// file is missing or not UTF-8 (it then stays for the next poll), or it holds no word (it is removed).
std::optional<PreviewAction> take_preview_action(const std::filesystem::path& home);

// Parses the text of a control file (none when it has no word).
std::optional<PreviewAction> parse_preview_action(std::string_view text);

// `preview-watch.json` when it holds one object with the seven required keys of the right types.
std::optional<PreviewWatch> read_preview_watch(const std::filesystem::path& home);
std::expected<void, std::string> write_preview_watch(const std::filesystem::path& home,
                                                     const PreviewWatch& watch);

// Stores the presentation in the status file (a missing or unreadable file starts from an empty record that
// is not watching): fit "fill" and "stretch" kept, else "fit"; crop "top" and "left" kept, else "center";
// aspect "9:16" kept, else "16:9".
std::expected<void, std::string> remember_preview_presentation(const std::filesystem::path& home,
                                                               std::string_view fit, std::string_view crop,
                                                               std::string_view aspect);

std::expected<void, std::string> remember_preview_match(const std::filesystem::path& home, bool matches,
                                                        std::string_view sentence);

// "Previewing {}" of the trimmed label, with " · {w}×{h}" added when both sizes are given, non-zero and the
// label does not already end with "{w}×{h}" or "{w}x{h}"; none without a label that is not blank.
std::optional<std::string> preview_start_toast(std::optional<std::string_view> label,
                                               std::optional<std::uint32_t> width,
                                               std::optional<std::uint32_t> height);

// Adds the token "toast:{}" of the percent-encoded trimmed toast ("|", "%" and control characters encoded) to
// the announcement, unless the announcement already holds a toast token or there is no toast.
std::optional<std::string> attach_preview_start_toast(std::optional<std::string_view> announcement,
                                                      std::optional<std::string_view> toast);

}  // namespace kestrova::preview
