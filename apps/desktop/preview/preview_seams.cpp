/*
 * Holds the process-wide PreviewSeams, created on first use with apply_set_source from the source
 * commands.
 */
#include "preview/preview_seams.hpp"

#include "recording/source_commands.hpp"

namespace kestrova::shell {

PreviewSeams default_preview_seams() {
  PreviewSeams seams;
  seams.apply_set_source = apply_set_source;
  return seams;
}

PreviewSeams& preview_seams() {
  static PreviewSeams seams = default_preview_seams();
  return seams;
}

}  // namespace kestrova::shell
