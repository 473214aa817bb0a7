#pragma once
// What the studio catalog contributes to a quick take's request (scenes.hpp's CatalogPlan), read from a
// catalog already loaded: the open project's audio mix and camera roles, and the studio's display list.

#include "kestro/project/catalog/catalog.hpp"
#include "studio/scenes.hpp"

namespace kestrova::studio {

// The plan of a catalog: the project whose id is the catalog's `current_project` (the first such, none when
// `current_project` is empty) with its mix gains (mix_gains: 0 for a muted source), mute switches and camera
// roles; and the studio settings' `displays`.
CatalogPlan catalog_plan(const kestro::project::Catalog& catalog);

}  // namespace kestrova::studio
