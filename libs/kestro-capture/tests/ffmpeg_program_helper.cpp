// Prints the ffmpeg program this executable would start (no line end).
#include <cstdio>

#include "kestro/capture/capture.hpp"

int main() {
  const std::string program = kestro::capture::ffmpeg_program();
  std::fwrite(program.data(), 1, program.size(), stdout);
  return 0;
}
