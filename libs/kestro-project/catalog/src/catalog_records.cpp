/*
 * Hands out record defaults as owned strings and turns an audio mix into three gains.
 */
#include "kestro/project/catalog/catalog_records.hpp"

namespace kestro::project {

std::string default_kit_id() {
  return std::string(DEFAULT_KIT_ID);
}
std::string default_program() {
  return std::string(DEFAULT_PROGRAM);
}
std::string default_align() {
  return std::string(DEFAULT_ALIGN);
}
std::string default_prompter_color() {
  return std::string(DEFAULT_PROMPTER_COLOR);
}

namespace {

double gain(double level, bool mute) {
  // Mute wins over the level. Otherwise the level is clamped to 0..1, so 1.4 gives 1.0 and -0.2
  // gives 0.0.
  if (mute) return 0.0;
  if (level < 0.0) return 0.0;
  if (level > 1.0) return 1.0;
  return level;
}

}  // namespace

std::array<double, 3> mix_gains(const AudioMix& mix) {
  return {gain(mix.mic, mix.mic_mute), gain(mix.system, mix.system_mute), gain(mix.camera, mix.camera_mute)};
}

}  // namespace kestro::project
