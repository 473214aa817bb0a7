#pragma once
// Where the ffmpeg program is.

#include <filesystem>

namespace kestro::sys {

// The ffmpeg that caption burn-in and the editor's waveform run, looked up afresh on every call: $FFMPEG_PATH
// (trimmed) when it names a regular file, else "ffmpeg" beside the running program, else the first regular
// file of /opt/homebrew/bin, /usr/local/bin and /usr/bin, else the bare name (found on PATH when started).
// Links are followed; a value that is not valid UTF-8 counts as unset.
std::filesystem::path ffmpeg_bin();

}  // namespace kestro::sys
