// Prints the ffmpeg program this executable would start (no line end).
#include <cstdio>

#include "kestro/sys/process.hpp"

int main() {
  const std::string program = kestro::sys::ffmpeg_program();
  std::fwrite(program.data(), 1, program.size(), stdout);
  return 0;
}
