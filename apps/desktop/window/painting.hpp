#pragma once
// How the web view paints. WebKit's accelerated compositing draws every layer and composites the whole window
// through OpenGL on every change. With a GPU that is the fast path; without one, OpenGL is Mesa's software
// rasterizer, which spends several cores on what the engine's own CPU painting does with a fraction of one.

#include <filesystem>

namespace kestrova::window {

// Whether the machine has a GPU that renders: a DRM render node (renderD*) in `dri`. A display-only device
// (a card* node without a render node, as the firmware framebuffer has) does not count.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace kestrova::window
