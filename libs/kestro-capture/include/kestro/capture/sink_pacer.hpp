#pragma once

// The pace of the default sound sink while a take may start soon.
//
// PulseAudio's null sink (the sink of a sound server without a sound card: a virtual machine's "Dummy
// Output", a headless server, the tests' server) renders up to its largest latency, 2 s, ahead while nobody
// asks for less, and a recorder that joins its monitor does not make it render sooner: that recorder's first
// sound comes at the sink's next render, anywhere from at once to 2 s later. A take records the system sound
// from that monitor, and ffmpeg writes no frame of the take before every input has delivered, so the take's
// first frame waited for it too. A record stream kept open on the monitor at a short latency makes the sink
// render in short blocks, and a take's recorder then gets its first sound within one block.
//
// Other sinks are left alone: a sound card's sink renders afresh for a recorder that asks for a short latency
// (or is resumed for it), and a record stream held open would keep the card awake and show the program as
// recording in the desktop's sound indicator.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/sys/process.hpp"

namespace kestro::capture {

// The driver that PulseAudio names for its null sink in `pactl list short sinks`.
inline constexpr std::string_view NULL_SINK_DRIVER = "module-null-sink.c";
// The block the pacer asks for: the one ffmpeg's pulse input asks for itself (50 ms fragments), so the sink's
// pace stays as it is when a take's recorder joins.
inline constexpr std::chrono::milliseconds SINK_PACE{50};

// Whether the sink named `default_sink` (the answer of `pactl get-default-sink`, trailing white space
// allowed) is a null sink among `short_sinks` (the lines of `pactl list short sinks`: index, name, driver,
// sample format and state, separated by tabs). False for a name that is blank or not listed.
bool default_sink_is_null(std::string_view default_sink, std::string_view short_sinks);

// The arguments of `parec` for the pacing stream: the default sink's monitor at `latency`, in the source's
// own format (nothing to convert), its sound written to the standard output, which the pacer sends to
// /dev/null.
std::vector<std::string> sink_pacer_args(std::chrono::milliseconds latency);

// The pacing record stream of the default sink: a `parec` child, ended when the pacer is dropped.
class SinkPacer {
 public:
  // Asks the sound server (`pactl`) for its default sink and starts the pacing stream when that sink is a
  // null sink. None for another sink, or when `pactl` or `parec` is missing or fails (the takes then start as
  // they would without it).
  static std::optional<SinkPacer> start_for_default_sink();

  SinkPacer(SinkPacer&&) noexcept = default;
  SinkPacer& operator=(SinkPacer&&) noexcept = default;

  // Whether the stream's process still runs (it ends with its sound server).
  bool running();

 private:
  explicit SinkPacer(kestro::sys::Child child) : child_(std::move(child)) {}
  kestro::sys::Child child_;
};

}  // namespace kestro::capture
