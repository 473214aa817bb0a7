/*
 * Builds a quick take's catalog plan from a loaded catalog. The studio display list is always
 * copied. The open project's gains, mute switches and camera roles are added only when some
 * project's id matches `current_project`.
 */
#include "studio/catalog_plan.hpp"

#include "kestro/project/catalog/catalog_records.hpp"

namespace kestrova::studio {

CatalogPlan catalog_plan(const kestro::project::Catalog& catalog) {
  CatalogPlan plan;
  plan.studio_displays = catalog.settings.displays;
  if (catalog.current_project.empty()) return plan;
  for (const kestro::project::NamedProject& project : catalog.projects) {
    if (project.id != catalog.current_project) continue;
    const auto gains = kestro::project::mix_gains(project.mix);
    CatalogPlan::Project p;
    // `mix_gains` is read by position: index 0 is the microphone, 1 the system audio and 2 the
    // camera.
    p.mic_gain = gains[0];
    p.system_gain = gains[1];
    p.camera_gain = gains[2];
    p.mic_mute = project.mix.mic_mute;
    p.system_mute = project.mix.system_mute;
    p.camera_mute = project.mix.camera_mute;
    p.primary = project.roles.primary;
    p.secondaries = project.roles.secondaries;
    plan.project = std::move(p);
    break;
  }
  return plan;
}

}  // namespace kestrova::studio
