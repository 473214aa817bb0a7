#pragma once
// The check of the GStreamer tools the Wayland live preview runs: `gst-launch-1.0` and, as listed by
// `gst-inspect-1.0`, the elements pipewiresrc, videoconvert, jpegenc and fdsink. Both checks only run the two
// programs (found through PATH) and read their output; they change nothing and never fail: a missing or
// failing program turns its facts false.
//
// Threads: any; each call blocks while its programs run (at most PREVIEW_TOOL_TIMEOUT each).

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestrova::preview {

// How long one tool may run before it counts as failed (gst-inspect-1.0 builds its plugin registry on its
// first run, which can take a few seconds).
inline constexpr std::chrono::seconds PREVIEW_TOOL_TIMEOUT{60};

// Which of the preview's elements `gst-inspect-1.0` lists; `publishing` is always false.
struct PreviewGstCheck {
  bool gst_inspect = false;  // gst-inspect-1.0 ran and exited with status 0
  bool pipewiresrc = false;
  bool videoconvert = false;
  bool jpegenc = false;
  bool fdsink = false;
  bool publishing = false;

  bool operator==(const PreviewGstCheck&) const = default;

  static constexpr std::string_view json_name = "PreviewGstCheck";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using C = PreviewGstCheck;
    return std::tuple{required("gst_inspect", &C::gst_inspect),
                      required("pipewiresrc", &C::pipewiresrc),
                      required("videoconvert", &C::videoconvert),
                      required("jpegenc", &C::jpegenc),
                      required("fdsink", &C::fdsink),
                      required("publishing", &C::publishing)};
  }
};

// The summary sentence for the user and the same facts as compact JSON text (for the clipboard).
struct PreviewToolsCheck {
  std::string line;
  std::string json;

  bool operator==(const PreviewToolsCheck&) const = default;

  static constexpr std::string_view json_name = "PreviewToolsCheck";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("line", &PreviewToolsCheck::line), required("json", &PreviewToolsCheck::json)};
  }
};

// Runs `gst-inspect-1.0` without arguments; every field false when it cannot start, times out or exits
// non-zero.
PreviewGstCheck inspect_preview_gst();

// Whether a line of the output (split at line feeds, a carriage return before one belonging to the break) has
// a word, split at Unicode white space and at colons, equal to `name` (case-sensitive).
bool gst_element_listed(std::string_view output, std::string_view name);

// `gst-launch-1.0 --version` (ok: started and exited 0), then inspect_preview_gst.
PreviewToolsCheck preview_tools_report();

// "Preview tools ready", or "Missing {}." naming what is missing in the order gst-launch-1.0,
// gst-inspect-1.0, pipewiresrc, videoconvert, jpegenc, fdsink, joined by ", ".
std::string preview_tools_line(bool launch_ok, const PreviewGstCheck& check);

// {"fdsink":…,"gst_inspect":…,"gst_launch":…,"jpegenc":…,"pipewiresrc":…,"publishing":false,
// "videoconvert":…}: the keys in byte order, compact.
std::string preview_tools_json(bool launch_ok, const PreviewGstCheck& check);

}  // namespace kestrova::preview
