/*
 * Checks whether the GStreamer programs and elements the preview needs are present, by running
 * `gst-launch-1.0 --version` and `gst-inspect-1.0` through run_tool and then scanning the
 * inspector's output for each element name. preview_tools_report runs both checks in that order.
 * It passes the same facts to preview_tools_line, which names what is missing, and to
 * preview_tools_json, which encodes them as an object. A program that fails to run leaves its
 * facts false; no error is raised.
 */
#include "preview/preview_tools.hpp"

#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/process.hpp"
#include "preview_text.hpp"

namespace kestrova::preview {
namespace {

// The default value, ok false with empty output, is what run_tool returns for every kind of
// failure, so `out` means something only when ok is true.
struct ToolRun {
  bool ok = false;
  std::string out;
};

// Runs a tool found through PATH with its output captured; ok when it started, ended within the time limit
// and exited with status 0.
ToolRun run_tool(const char* program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  auto done = kestro::sys::run(spec, PREVIEW_TOOL_TIMEOUT);
  // A failed start, a timeout and a non-zero exit all give the same default, and any captured
  // output is dropped.
  if (!done || done->timed_out || !done->status.success()) return {};
  return {true, std::move(done->out)};
}

}  // namespace

bool gst_element_listed(std::string_view output, std::string_view name) {
  std::size_t start = 0;
  // Using `<=` means an empty output is still scanned once, as one empty line.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = output.size();
    std::string_view line = output.substr(start, end - start);
    // A carriage return is dropped only before a line feed, so for "a\r\nb\r" the lines are "a"
    // and "b\r".
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::string_view word : preview_text::split_words(line, true)) {
      if (word == name) return true;
    }
    if (last) break;
    // When the output ends with a line feed, start becomes output.size(), and one more empty last
    // line is scanned before the loop breaks.
    start = end + 1;
  }
  return false;
}

PreviewGstCheck inspect_preview_gst() {
  const ToolRun inspect = run_tool("gst-inspect-1.0", {});
  PreviewGstCheck check;
  if (!inspect.ok) return check;
  const std::string text = kestro::json::from_utf8_lossy(inspect.out);
  // This is set only after a successful run, so a failed run returns every field false.
  check.gst_inspect = true;
  check.pipewiresrc = gst_element_listed(text, "pipewiresrc");
  check.videoconvert = gst_element_listed(text, "videoconvert");
  check.jpegenc = gst_element_listed(text, "jpegenc");
  check.fdsink = gst_element_listed(text, "fdsink");
  return check;
}

PreviewToolsCheck preview_tools_report() {
  // The launch result does not stop the inspection: both programs always run.
  const bool launch_ok = run_tool("gst-launch-1.0", {"--version"}).ok;
  const PreviewGstCheck check = inspect_preview_gst();
  return {preview_tools_line(launch_ok, check), preview_tools_json(launch_ok, check)};
}

std::string preview_tools_line(bool launch_ok, const PreviewGstCheck& check) {
  std::vector<std::string_view> missing;
  if (!launch_ok) missing.push_back("gst-launch-1.0");
  if (!check.gst_inspect) missing.push_back("gst-inspect-1.0");
  if (!check.pipewiresrc) missing.push_back("pipewiresrc");
  if (!check.videoconvert) missing.push_back("videoconvert");
  if (!check.jpegenc) missing.push_back("jpegenc");
  if (!check.fdsink) missing.push_back("fdsink");
  // For example, when launch is ok and only jpegenc and fdsink are false, the result is "Missing
  // jpegenc, fdsink."
  if (missing.empty()) return "Preview tools ready";
  std::string line = "Missing ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) line += ", ";
    line += missing[i];
  }
  line += ".";
  return line;
}

std::string preview_tools_json(bool launch_ok, const PreviewGstCheck& check) {
  // A value object keeps its keys in byte order, which is the order the text must have.
  const kestro::json::Value facts = kestro::json::Value::object({{"gst_launch", launch_ok},
                                                                 {"gst_inspect", check.gst_inspect},
                                                                 {"pipewiresrc", check.pipewiresrc},
                                                                 {"videoconvert", check.videoconvert},
                                                                 {"jpegenc", check.jpegenc},
                                                                 {"fdsink", check.fdsink},
                                                                 {"publishing", false}});
  return kestro::json::to_string(facts);
}

}  // namespace kestrova::preview
