#pragma once
// Where the ffmpeg program is, and what its error output says went wrong.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestro::sys {

// The ffmpeg that caption burn-in and the editor's waveform run, looked up afresh on every call: $FFMPEG_PATH
// (trimmed) when it names a regular file, else "ffmpeg" beside the running program, else the first regular
// file of /opt/homebrew/bin, /usr/local/bin and /usr/bin, else the bare name (found on PATH when started).
// Links are followed; a value that is not valid UTF-8 counts as unset.
std::filesystem::path ffmpeg_bin();

// The line of an ffmpeg (or ffprobe) run's error output that says what went wrong, as it stands (read as
// UTF-8, invalid bytes replaced, only its line end removed), for a sentence that quotes ffmpeg. Lines end at
// "\n" or "\r" (its progress lines end at "\r"). Never the version banner, the indented lines of a block the
// banner, an "Input #"/"Output #" or the stream mapping opened, a progress or summary line, or a line cut short
// ("Error initializing output stream 0:0 --"); an indented line that stands on its own is ffmpeg's own (its
// error at "-loglevel error"). In order of preference:
//   1. the last line that ends in a system error with what it befell ("rtmp://h/app: Connection refused",
//      "Error writing trailer of out.mp4: No space left on device");
//   2. the last other line ffmpeg wrote of its own, but its closing "Conversion failed!" and a system error
//      standing alone, which repeat a cause said before ("Unknown encoder 'x'", "No such filter: 'y'");
//   3. that closing line or lone system error itself.
// Empty when the output holds none of these.
std::string ffmpeg_cause(std::string_view error_output);

}  // namespace kestro::sys
