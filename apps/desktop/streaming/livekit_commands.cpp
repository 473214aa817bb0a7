/*
 * Adapts the lk operations to the panel's DTOs, passing each one the session's lk time limit and
 * the settings home. Creation remembers the new ingress and reports a failure to save inside the
 * returned DTO rather than as an error, so the created ingress still reaches the page. Listing
 * fills in a missing creation time from the remembered file when the ids match.
 */
#include "streaming/livekit_commands.hpp"

#include <fmt/format.h>

#include <chrono>

#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "session/session.hpp"
#include "streaming/livekit.hpp"
#include "streaming/streaming_errors.hpp"

namespace kestrova::streaming {
namespace {

namespace lk = kestrova::streaming::livekit;

// Marks the ingress as saved with no error; create clears saved when remembering fails, while
// reuse returns it as built here.
LiveKitIngressDto dto_of(const lk::LiveKitWhipIngress& ingress) {
  return LiveKitIngressDto{ingress.ingress_id, ingress.url, ingress.stream_key, true, std::nullopt};
}

}  // namespace

std::expected<LiveKitIngressDto, std::string> create_livekit_ingress(AppSession& session,
                                                                     std::optional<std::string> name_in,
                                                                     std::optional<std::string> room_in,
                                                                     std::optional<bool> enable_transcoding) {
  // Only a missing name or room falls back here. A blank one is replaced inside
  // livekit_whip_request but is remembered as blank.
  const std::string name = name_in.value_or("kestrova");
  const std::string room = room_in.value_or("kestrova");
  auto created = lk::create_livekit_whip_ingress(name, room, enable_transcoding.value_or(false),
                                                 session.services.stream.lk_time_limit);
  if (!created) return std::unexpected(created.error());
  const auto home = kestro::sys::settings_home();
  // This is read before remember_livekit_ingress writes the file, so the save error can say
  // whether an ingress had been saved before.
  const bool had_one = lk::load_livekit_ingress_id(home).has_value();
  LiveKitIngressDto dto = dto_of(*created);
  if (auto remembered = lk::remember_livekit_ingress(home, name, room, *created); !remembered) {
    dto.saved = false;
    dto.save_error = streaming_error(
        had_one ? StreamingError::IngressNotSavedKeepsOld : StreamingError::IngressNotSaved,
        remembered.error());
  }
  return dto;
}

std::expected<LiveKitIngressDto, std::string> reuse_livekit_ingress(AppSession& session) {
  auto reused =
      lk::reuse_livekit_ingress(kestro::sys::settings_home(), session.services.stream.lk_time_limit);
  if (!reused) return std::unexpected(reused.error());
  return dto_of(*reused);
}

SavedLiveKitIngressDto livekit_ingress_saved() {
  const auto saved = lk::load_saved_livekit_ingress(kestro::sys::settings_home());
  // With no usable saved file, the DTO has empty strings and a zero time.
  if (!saved) return {};
  return SavedLiveKitIngressDto{saved->ingress_id, saved->name, saved->created_ms};
}

std::expected<void, std::string> forget_saved_livekit_ingress() {
  return lk::forget_saved_livekit_ingress(kestro::sys::settings_home());
}

std::expected<std::vector<ListedLiveKitIngressDto>, std::string> list_livekit_ingresses(AppSession& session) {
  auto listed = lk::list_livekit_ingresses(session.services.stream.lk_time_limit);
  if (!listed) return std::unexpected(listed.error());
  const auto saved = lk::load_saved_livekit_ingress(kestro::sys::settings_home());
  std::vector<ListedLiveKitIngressDto> out;
  out.reserve(listed->size());
  for (const auto& s : *listed) {
    std::uint64_t created = s.created_ms;
    // The fallback applies only when lk gives no creation time and the saved entry has a non-zero
    // time for the same id.
    if (created == 0 && saved && saved->created_ms != 0 && saved->ingress_id == s.ingress_id) created = saved->created_ms;
    out.push_back(ListedLiveKitIngressDto{s.ingress_id, s.name, s.state, created, s.transcoding});
  }
  return out;
}

std::expected<LiveKitIngressStatusDto, std::string> livekit_ingress_status(AppSession& session,
                                                                           std::string_view id) {
  auto status = lk::livekit_ingress_status(id, session.services.stream.lk_time_limit);
  if (!status) return std::unexpected(status.error());
  return LiveKitIngressStatusDto{status->status, status->error, status->transcoding};
}

std::expected<void, std::string> delete_livekit_ingress(AppSession& session, std::string_view id) {
  return lk::delete_livekit_ingress(kestro::sys::settings_home(), id, session.services.stream.lk_time_limit);
}

std::expected<void, std::string> open_livekit_cli_docs() {
  auto launched = kestro::sys::open_with_desktop_watched(std::string(LIVEKIT_CLI_DOCS));
  if (!launched) {
    return streaming_refusal(StreamingError::DocsNotOpened,
                                      kestro::sys::error_text(launched.error()));
  }
  return {};
}

}  // namespace kestrova::streaming
