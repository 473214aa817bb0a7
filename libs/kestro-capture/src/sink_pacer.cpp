/*
 * Starts a parec client that reads the default sink's monitor in fixed-latency raw blocks, but
 * only when pactl shows the default sink uses the null-sink driver. start_for_default_sink asks
 * pactl for the default sink and the short sink list, then checks the driver with
 * default_sink_is_null. It then spawns parec with its output and errors discarded. The returned
 * SinkPacer owns the child, and running polls it.
 */
#include "kestro/capture/sink_pacer.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "kestro/json/text.hpp"
#include "pactl.hpp"

namespace kestro::capture {
namespace {

constexpr std::chrono::seconds kPactlTimeout{5};

}  // namespace

// Lines are matched on the trimmed name in field 1, and the first match decides by its driver
// field. An empty name, or no line carrying it, gives false.
bool default_sink_is_null(std::string_view default_sink, std::string_view short_sinks) {
  const std::string_view wanted = kestro::json::trim(default_sink);
  if (wanted.empty()) return false;
  for (const std::string_view line : kestro::json::split_lines(short_sinks)) {
    // index, name, driver, …
    const std::optional<std::string_view> driver = pactl_field(line, 2);
    if (pactl_field(line, 1) != wanted || !driver) continue;
    return *driver == NULL_SINK_DRIVER;
  }
  return false;
}

std::vector<std::string> sink_pacer_args(std::chrono::milliseconds latency) {
  return {"--device=@DEFAULT_MONITOR@",
          fmt::format("--latency-msec={}", latency.count()),
          "--raw",
          "--fix-format",
          "--fix-rate",
          "--fix-channels",
          "--client-name=Kestrova",
          "--stream-name=Studio sound pace"};
}

std::optional<SinkPacer> SinkPacer::start_for_default_sink() {
  const auto sink = pactl_output({"get-default-sink"}, kPactlTimeout);
  if (!sink) return std::nullopt;
  const auto sinks = pactl_output({"list", "short", "sinks"}, kPactlTimeout);
  // A pactl failure or a sink that is not the null driver leaves the sink unpaced, with no process
  // started.
  if (!sinks || !default_sink_is_null(*sink, *sinks)) return std::nullopt;

  kestro::sys::ProcessSpec spec;
  spec.program = "parec";
  spec.args = sink_pacer_args(SINK_PACE);
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  spec.stop_grace = std::chrono::milliseconds(500);
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) {
    spdlog::debug("the sound sink is not paced: parec did not start err=\"{}\"", child.error().message());
    return std::nullopt;
  }
  spdlog::info("the null sink \"{}\" is paced in {} ms blocks", kestro::json::trim(*sink), SINK_PACE.count());
  return SinkPacer(std::move(*child));
}

bool SinkPacer::running() {
  return !child_.try_wait().has_value();
}

}  // namespace kestro::capture
