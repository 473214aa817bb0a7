#pragma once

// Helpers of the capture library that the whole program shares.

#include <string>

namespace kestro::capture {

// The ffmpeg program to start, first match wins: $FFMPEG_PATH (trimmed) naming a regular file; a
// file "ffmpeg" beside this program's executable; /opt/homebrew/bin/ffmpeg, /usr/local/bin/ffmpeg,
// /usr/bin/ffmpeg; else the bare name "ffmpeg" for a search of PATH. Looked up anew on each call.
std::string ffmpeg_program();

}  // namespace kestro::capture
