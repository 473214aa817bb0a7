// Prints the ffmpeg program this executable would start (no line end).
#include <cstdio>

#include "kestro/sys/ffmpeg.hpp"

int main() {
  const std::string program = kestro::sys::ffmpeg_bin().native();
  std::fwrite(program.data(), 1, program.size(), stdout);
  return 0;
}
