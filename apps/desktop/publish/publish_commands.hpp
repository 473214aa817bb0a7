#pragma once
// "publish_take": publishes a take to X or YouTube in one call. The chosen destination's credentials are
// checked first (the environment, then publish-credentials.json); when any is missing the answer is the
// "blocked" outcome and nothing is rendered or sent, even for a take that is not on disk. Otherwise the take's
// clips (the whole take when none are given) are rendered into "{stem}-export.mp4" beside it and that export
// is uploaded with the stem, hyphens as blanks, as its text.
//
// Threads: the command thread, busy through the export and the whole upload. No lock of the session is taken.

#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "editor/take_export.hpp"
#include "kestro/json/record.hpp"

namespace kestrova::publish {

struct PublishOutcome {
  std::string destination;  // "x" or "youtube"
  std::string state;        // "posted" or "blocked"
  std::string detail;

  bool operator==(const PublishOutcome&) const = default;

  static constexpr std::string_view json_name = "PublishOutcome";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("destination", &PublishOutcome::destination),
                      required("state", &PublishOutcome::state), required("detail", &PublishOutcome::detail)};
  }
};

// State "blocked", detail "Direct {display} upload is blocked. Set {names joined by ", "} on this Mac. Nothing
// was posted.".
PublishOutcome blocked(std::string_view destination, std::string_view display_name,
                       const std::vector<std::string>& missing);

// The stem of the take's file name ("take" when it has none or it is not UTF-8) with every "-" a blank.
std::string publish_text(const std::filesystem::path& take);

std::expected<PublishOutcome, std::string> publish_take(
    std::string_view path, std::string_view destination, const std::vector<editor::ClipArg>& clips);

}  // namespace kestrova::publish
