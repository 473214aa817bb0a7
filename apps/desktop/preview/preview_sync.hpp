#pragma once
// The studio's side of the external preview control: "sync_external_preview", polled by the UI about twice a
// second, takes at most one action an outside client left in `preview-control` (pick, start, change, stop,
// snapshot, fit, hides…), writes the status file `preview-watch.json` for the clients, and answers the UI
// with an announcement: tokens joined by "|" ("screen", a fit word, "source:display:N", "held", "change",
// "private:on", "toast:…") or "stopped". Also the named-source command "saved_preview_source" and
// "set_preview_match".
//
// Threads: the command thread. No two locks are held at once; `restart_preview` and `stop_preview` are called
// with none held. Waiting for the control lock may sleep the call for about 2 s per locked step.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_fwd.hpp"
#include "preview/preview_source.hpp"

namespace kestrova::preview {

// "sync_external_preview": the announcement, "stopped", or null. Errors: the status file's write, a failed
// preview restart, a failed snapshot write, or the poisoned-lock sentence.
std::expected<std::optional<std::string>, std::string> sync_external_preview(AppSession& session);

// What "sync_external_preview" tells the UI: tokens that it sends joined by "|" ("screen", a fit word,
// "source:display:N", "held", "change", "private:on", "toast:…"). An announcement may be told without a
// token (the UI then gets ""); a default one is not told at all.
class PreviewAnnouncement {
 public:
  PreviewAnnouncement() = default;

  // Told, with the tokens of each text in turn (a text with bars gives several).
  static PreviewAnnouncement of(std::initializer_list<std::string_view> texts);
  // "screen" (when `screen`), the fit and "source:{key}"; not told without a token.
  static PreviewAnnouncement for_source(bool screen, std::optional<std::string_view> fit,
                                        std::optional<std::string_view> source_key);

  bool told() const { return tokens_.has_value(); }
  bool has(std::string_view token) const;
  // The token added at the end unless it is there; an announcement that reads empty becomes the token alone.
  void add(std::string_view token);
  // Drops the "held" and empty tokens; not told once none is left.
  void drop_held();
  // Replaced by what `attach_preview_start_toast` makes of it.
  void attach_start_toast(std::optional<std::string_view> toast);
  // The text the UI gets.
  std::optional<std::string> text() const;

 private:
  void append(std::string_view text);

  std::optional<std::vector<std::string>> tokens_;
};

// "window:{id}" when a window is given, else "display:{id}" when a display is, else none.
std::optional<std::string> preview_source_key(std::optional<std::uint32_t> display_id,
                                              std::optional<std::uint32_t> window_id);

// Each clears its part of the session under its own lock; a poisoned lock leaves it as it is.
void clear_pending_named_preview(AppSession& session);
void clear_pending_start_toast(AppSession& session);

// Resolves an outside client's source name among the listed sources (private ones included), labelled as the
// user sees them (nicknames applied). Errors: the listing's sentence or the resolver's.
std::expected<PreviewTarget, std::string> resolve_external_source(AppSession& session,
                                                                           const std::filesystem::path& home,
                                                                           std::string_view name);

// The label of the camera (the first camera without an index; "Camera" when none is listed), from the
// session's one-entry cache that `refresh` or another index bypasses.
std::string cached_camera_label(AppSession& session, std::optional<std::uint32_t> camera_index, bool refresh);

// "saved_preview_source": "display:{id}" or "window:{id}" of the source an outside client last showed when it
// is listed now, else "display:any". Also drops a studio choice of a window or a display that is gone (saving
// the studio picture and restarting the preview).
std::string saved_preview_source(AppSession& session, std::optional<bool> include_private);

// "set_preview_match": remembers the UI's verdict in `preview-match.json`; a write error is dropped.
void set_preview_match(bool matches, std::string_view sentence);

}  // namespace kestrova::preview
