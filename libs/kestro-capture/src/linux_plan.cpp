/*
 * Turns a record request and the detected Linux host into an ffmpeg argument list. Host detection
 * reads the environment, checks whether the render node exists and measures the X11 screen, by an
 * xcb connection for local displays and by xdpyinfo otherwise. select_capture_host then settles
 * Wayland or X11 against the portal's answer. linux_ffmpeg_args_for refuses what Linux cannot do,
 * adds inputs in the fixed order screen, camera, system sound, microphone, and derives every input
 * index from that order. It then builds one filter graph for layout, scaling and audio mix,
 * followed by encoder, bitrate, length and output. Camera overlays come from custom_camera_overlay
 * and shaped_bubble.
 */
#include "kestro/capture/linux_plan.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "kestro/capture/overlay.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "pactl.hpp"

namespace kestro::capture {

using kestro::protocol::CaptureScene;
using kestro::protocol::LayoutMode;

namespace {

// Bounds the xdpyinfo probe, so a display that hangs cannot stall host detection for longer than
// this.
constexpr std::chrono::seconds kProbeTimeout{10};

// An empty string counts as all digits here. Each caller checks for emptiness on its own before
// relying on this.
bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

EngineError not_a_node(std::string_view node) {
  return EngineError::capture_failed(
      fmt::format("PipeWire node '{}' is not a ScreenCast node id. Refusing a raw pipewire target.", node));
}

EngineError needs_node() {
  return EngineError::capture_failed(
      "Wayland capture needs the PipeWire node from XDG desktop portal ScreenCast SelectSources and Start");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host

std::optional<ScreenSize> parse_xdpyinfo_dimensions(std::string_view text) {
  // Only the first line that contains "dimensions:" is read, and a malformed one gives nothing
  // without trying later lines. For "  dimensions:    1920x1080 pixels (508x285 millimeters)", the
  // second word "1920x1080" splits at 'x' into {1920, 1080}.
  for (const std::string_view line : kestro::json::split_lines(text)) {
    if (line.find("dimensions:") == std::string_view::npos) continue;
    const auto pieces = kestro::json::split_white_space(line);
    if (pieces.size() < 2) return std::nullopt;
    const std::string_view size = pieces[1];
    const std::size_t x = size.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = parse_u32_decimal(size.substr(0, x));
    const auto h = parse_u32_decimal(size.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return ScreenSize{*w, *h};
  }
  return std::nullopt;
}

namespace {

// A display name without a host, or with the host "unix": its server is reached through a local socket.
bool local_display(std::string_view display) {
  // ":0" and "unix:1" are local. "localhost:0" and "host:0" are not, so those are measured through
  // xdpyinfo.
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  return host.empty() || host == "unix";
}

// Screen 0's size from the connection's set-up reply: one connection rather than a process start, which
// costs a capture's start up to 100 ms on a busy machine (a take's start asks twice).
std::optional<ScreenSize> local_screen_size(const std::string& display) {
  // xcb_connect returns a connection object even when it fails. That is why the error is read from
  // the object and xcb_disconnect runs on both paths.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  std::optional<ScreenSize> size;
  if (const int error = xcb_connection_has_error(connection); error != 0) {
    spdlog::warn("X11 display did not answer display=\"{}\" error=\"{}\"", display, error);
  } else {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The first root of the set-up reply is screen 0. A reply with no roots gives no size.
    if (screens.rem > 0) size = ScreenSize{screens.data->width_in_pixels, screens.data->height_in_pixels};
  }
  xcb_disconnect(connection);
  return size;
}

}  // namespace

std::optional<ScreenSize> screen_size(std::string_view display) {
  // Without a DISPLAY there is nothing to ask, and no process is started.
  if (display.empty()) return std::nullopt;
  if (local_display(display)) return local_screen_size(std::string(display));
  kestro::sys::ProcessSpec spec;
  spec.program = "xdpyinfo";
  spec.env_set = {{"DISPLAY", std::string(display)}};
  const auto result = kestro::sys::run(spec, kProbeTimeout);
  if (!result) return std::nullopt;
  if (!result->status.success()) {
    spdlog::warn("xdpyinfo failed status=\"{}\" stderr=\"{}\"", result->status.describe(),
                 kestro::json::from_utf8_lossy(result->err));
    return std::nullopt;
  }
  return parse_xdpyinfo_dimensions(kestro::json::from_utf8_lossy(result->out));
}

// The host counts as Wayland when WAYLAND_DISPLAY is set at all, even to an empty value. An empty
// KESTROVA_PORTAL_NODE is treated as unset. VAAPI is assumed whenever the render node path exists;
// it is not opened. The screen is still probed through DISPLAY on Wayland.
LinuxHost LinuxHost::detect(std::string_view render_node) {
  LinuxHost host;
  host.wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (auto node = kestro::sys::env_text("KESTROVA_PORTAL_NODE"); node && !node->empty())
    host.portal_node = std::move(node);
  host.display = kestro::sys::env_text("DISPLAY").value_or("");
  struct stat st {};
  host.vaapi = ::stat(std::string(render_node).c_str(), &st) == 0;
  host.screen = screen_size(host.display);
  return host;
}

// X11 hosts pass unchanged. A node from the environment wins over the portal outcome and must be
// all digits. A granted portal must give a non-empty all-digit node. A failed portal falls back to
// X11 when DISPLAY is set, dropping any node; otherwise the portal's own error is returned. The
// return after the switch covers a kind outside the enumerators.
std::expected<LinuxHost, EngineError> select_capture_host(LinuxHost host, PortalOutcome outcome) {
  if (!host.wayland) return host;
  if (host.portal_node && !host.portal_node->empty()) {
    if (all_ascii_digits(*host.portal_node)) return host;
    return std::unexpected(not_a_node(*host.portal_node));
  }
  switch (outcome.kind) {
    case PortalOutcome::Kind::NotAsked:
      return std::unexpected(needs_node());
    case PortalOutcome::Kind::Granted:
      if (outcome.node.empty() || !all_ascii_digits(outcome.node))
        return std::unexpected(not_a_node(outcome.node));
      host.portal_node = std::move(outcome.node);
      return host;
    case PortalOutcome::Kind::Failed:
      if (host.display.empty()) return std::unexpected(std::move(outcome.error));
      host.wayland = false;
      host.portal_node.reset();
      return host;
  }
  return std::unexpected(needs_node());
}

// ---------------------------------------------------------------------------------------------
// Command line

void push_realtime(std::vector<std::string>& args) {
  // Goes right before each "-f", because ffmpeg applies an input option to the next -i.
  args.emplace_back("-thread_queue_size");
  args.emplace_back("1024");
}

// Landscape and square inputs (gte) cap the width at long_edge and let -2 pick an even height that
// keeps the aspect. Portrait inputs cap the height. For example, 1920x1080 with long edge 1280
// gives 1280x720, and 800x600 stays 800x600, since min never scales up. The commas are escaped as
// \, so they do not split the filter chain.
std::string fit_scale(std::uint32_t long_edge) {
  return fmt::format(R"(scale=w='if(gte(iw\,ih)\,min({0}\,iw)\,-2)':h='if(gt(ih\,iw)\,min({0}\,ih)\,-2)')",
                     long_edge);
}

namespace {

struct Refusal {
  static EngineError window() {
    return EngineError::capture_failed(
        "Linux capture does not select a single window. Choose a display or a region.");
  }
  static EngineError wayland_crop() {
    return EngineError::capture_failed(
        "Wayland portal capture cannot crop a region. Choose the full display or use X11.");
  }
  static EngineError hide_self() {
    return EngineError::capture_failed(
        "Linux X11 capture cannot hide Kestrova. Set hide_self to false to record the display.");
  }
  static EngineError microphones() {
    return EngineError::capture_failed("Linux capture uses one Pulse microphone. Choose a single device.");
  }
  static EngineError hevc() {
    return EngineError::capture_failed("Linux capture does not encode HEVC. Use h264.");
  }
};

// An unreadable or missing file gives the fallback text, so callers always get something to parse.
std::string read_text_or(const std::string& path, std::string fallback) {
  return kestro::sys::read_file(path).value_or(std::move(fallback));
}

// The smart layout's cutout camera, when the bubble is a cutout: the graph of the custom overlay for
// a copy of the request whose regions are the whole frame and the cutout box. The bubble is the live one
// (its look taken for a 16 by 9 screen), else the display's saved row with the cutout look of its shape book.
std::optional<std::string> smart_cutout_graph(const RecordRequest& request, std::optional<ScreenSize> frame,
                                              const std::string& pad, const overlay::LiveBubble* bubble) {
  // The live bubble's drive is used when there is one. A bubble with no current drive falls back
  // to the saved row. A hidden camera or a shape other than cutout gives nothing, and the caller
  // then uses picture-in-picture. The shape book's key maps display 0 to 1.
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;
  double scale = 1.0;
  if (const auto drive = bubble ? bubble->current() : nullptr) {
    if (drive->shape_name() != "cutout" || bubble->camera_hidden()) return std::nullopt;
    const overlay::Travel at = drive->position();
    x = at.x;
    y = at.y;
    size = at.size;
    scale = drive->look(16, 9).look.scale;
  } else {
    const auto row = bubble_chrome::saved_bubble_row(request.display_id.value_or(0));
    if (!row || row->shape != "cutout" || row->hidden) return std::nullopt;
    x = row->x;
    y = row->y;
    size = row->size;
    const std::string book =
        read_text_or((kestro::sys::settings_folder() / overlay::SHAPE_BOOK_FILE).string(), std::string("[]"));
    const std::uint32_t key = request.display_id.value_or(0) == 0 ? 1 : *request.display_id;
    scale = kestro::project::look_from_book(book, key, "cutout", size, false).scale;
  }

  // The 1920 by 1080 size is used only to place the cutout box. custom_camera_overlay still gets
  // the real frame, so when that is unknown it builds its scale2ref form.
  const ScreenSize box_frame =
      frame && frame->width != 0 && frame->height != 0 ? *frame : ScreenSize{1920, 1080};
  RecordRequest copy = request;
  // regions[0] only fills the first slot. custom_camera_overlay reads the camera box from
  // regions[1], in units of 1/10000 of the frame.
  copy.regions = {NormRect{0, 0, 10000, 10000},
                  kestro::project::cutout_bubble_box(box_frame.width, box_frame.height, x, y, size, scale)};
  return custom_camera_overlay(copy, frame, pad, std::nullopt);
}

}  // namespace

std::expected<std::vector<std::string>, EngineError> linux_ffmpeg_args_for(
    const RecordRequest& r, const LinuxHost& host, const overlay::LiveBubble* bubble) {
  std::vector<std::string> args{"-nostdin", "-y"};

  // Early refusals, in order.
  const bool camera_scene = r.scene == CaptureScene::Camera;
  // A camera-only take needs no portal node, since it has no screen input.
  if (r.window_id) return std::unexpected(Refusal::window());
  if (r.region && host.wayland) return std::unexpected(Refusal::wayland_crop());
  if (!camera_scene && r.hide_self && !host.wayland) return std::unexpected(Refusal::hide_self());
  if (!camera_scene && host.wayland) {
    if (!host.portal_node || host.portal_node->empty()) return std::unexpected(needs_node());
    if (!all_ascii_digits(*host.portal_node)) return std::unexpected(not_a_node(*host.portal_node));
  }

  // Clamps the rate to 1–60 and clears the long edge's low bit. So 1081 becomes 1080, and 1
  // becomes 0, which then falls back to 1920.
  const std::uint32_t fps = std::clamp<std::uint32_t>(r.fps, 1, 60);
  std::uint32_t long_edge = r.long_edge & ~std::uint32_t{1};
  if (long_edge == 0) long_edge = 1920;
  const std::string scale = fit_scale(long_edge);

  // A region with a zero side does not count as a frame size. The screen probe is used instead,
  // and on Wayland that probe is whatever DISPLAY answered, possibly nothing.
  std::optional<ScreenSize> frame;
  if (r.region && r.region->width != 0 && r.region->height != 0) {
    frame = ScreenSize{r.region->width, r.region->height};
  } else {
    frame = host.screen;
  }
  const bool any_audio = r.system_audio || r.microphone;
  // Added only for a timed take with sound. It extends the picture by cloning its last frame for
  // up to the take's length, and -t then cuts the output at that length.
  const std::string pad = r.seconds != 0 && any_audio
                              ? fmt::format(",tpad=stop_mode=clone:stop_duration={}", r.seconds)
                              : std::string();
  const std::string flip = r.mirror_camera ? "hflip," : "";

  // Inputs: screen, camera, system sound, microphone.
  const bool screen = !camera_scene;
  // The camera is an input in every scene but a plain screen take, and in a screen take too when a
  // camera overlay is asked for.
  const bool camera = r.scene != CaptureScene::Screen || r.camera_overlay;
  if (screen && !host.wayland) {
    push_realtime(args);
    args.insert(args.end(), {"-f", "x11grab", "-framerate", fmt::format("{}", fps)});
    // A region is grabbed as "display+x,y" at its own size; for example, ":0+100,200" with
    // -video_size 640x480. Without a region, the size is given only when the screen was measured.
    const std::string display = host.display.empty() ? std::string(":0") : host.display;
    std::string source = display;
    if (r.region) {
      args.insert(args.end(), {"-video_size", fmt::format("{}x{}", r.region->width, r.region->height)});
      source = fmt::format("{}+{},{}", display, r.region->x, r.region->y);
    } else if (host.screen) {
      args.insert(args.end(), {"-video_size", fmt::format("{}x{}", host.screen->width, host.screen->height)});
    }
    args.insert(args.end(), {"-i", source});
  } else if (screen) {
    push_realtime(args);
    args.insert(args.end(), {"-f", "pipewire", "-i", *host.portal_node});
  }
  if (camera) {
    push_realtime(args);
    // With no camera index, /dev/video0 is used.
    args.insert(args.end(), {"-f", "v4l2", "-framerate", fmt::format("{}", fps), "-i",
                             fmt::format("/dev/video{}", r.camera_index.value_or(0))});
  }
  if (r.system_audio) {
    push_realtime(args);
    args.insert(args.end(), {"-f", "pulse", "-i", "@DEFAULT_MONITOR@"});
  }
  if (r.microphone) {
    // More than one microphone is refused here, after the earlier inputs were added. Since an
    // error is returned, those arguments are discarded. An empty list records Pulse's "default".
    if (r.microphone_ids.size() >= 2) return std::unexpected(Refusal::microphones());
    push_realtime(args);
    args.insert(args.end(), {"-f", "pulse", "-i",
                             r.microphone_ids.empty() ? std::string("default") : r.microphone_ids.front()});
  }

  const int audio_count = (r.system_audio ? 1 : 0) + (r.microphone ? 1 : 0);
  // Inputs are numbered in the order they were added. With screen, camera, system sound and
  // microphone, those are 0, 1, 2 and 3, so first_audio is 2. A camera-only take has its camera at
  // 0 and first_audio 1.
  const int first_audio = (screen ? 1 : 0) + (camera ? 1 : 0);
  // Where the filter graph sits in the list. The graph is found by its place, never by searching the
  // arguments, since device names are free text.
  std::optional<std::size_t> graph_at;
  bool graph_has_mix = false;
  // Records the graph's index, the slot right after "-filter_complex", so that later steps can
  // extend it or inspect it.
  auto add_graph = [&](std::string graph) {
    args.emplace_back("-filter_complex");
    graph_at = args.size();
    args.push_back(std::move(graph));
  };

  // Picture graph with screen and camera.
  if (screen && camera) {
    // A hidden camera leaves only the screen in the picture, whatever the layout. The live
    // bubble's saved paint is used only by the custom layout.
    const bool hidden = bubble && bubble->camera_hidden();
    const auto paint = bubble ? bubble->saved_paint() : std::nullopt;
    const auto pip = [&] {
      return r.mirror_camera ? "[1:v]hflip[cam];[0:v][cam]overlay=W-w-16:H-h-16" + pad + "[vout]"
                             : "[0:v][1:v]overlay=W-w-16:H-h-16" + pad + "[vout]";
    };
    std::string graph;
    if (hidden) {
      graph = "[0:v]format=yuv420p" + pad + "[vout]";
    } else {
      switch (r.layout) {
        case LayoutMode::Pip:
        case LayoutMode::PresenterSlides:
          graph = pip();
          break;
        case LayoutMode::SideBySide:
        case LayoutMode::ThreeWay:
        case LayoutMode::Grid: {
          // Both pictures are scaled to the frame's height made even, at least 2, with 720 used
          // when it is unknown. For example, a 767-pixel-high region gives 766, and hstack sets
          // them side by side.
          const std::uint32_t side =
              frame ? std::max<std::uint32_t>(frame->height & ~std::uint32_t{1}, 2) : 720;
          graph = fmt::format(
              "[0:v]scale=-2:{0}[left];[1:v]{1}scale=-2:{0}[right];[left][right]hstack=inputs=2{2}[vout]",
              side, flip, pad);
          break;
        }
        case LayoutMode::Full:
          graph = "[0:v]format=yuv420p" + pad + "[vout]";
          break;
        case LayoutMode::FullCamera:
          graph = "[1:v]" + flip + "format=yuv420p" + pad + "[vout]";
          break;
        case LayoutMode::Custom:
          graph = custom_camera_overlay(r, frame, pad, paint).value_or(pip());
          break;
        case LayoutMode::Smart:
          graph = smart_cutout_graph(r, frame, pad, bubble).value_or(pip());
          break;
      }
    }
    // Every layout graph ends in "[vout]", which is six characters. This strips that label and
    // appends the fit scale, so the output reads "…[sized];[sized]scale=w=…[vout]" and the later
    // search for "scale=w=" finds it.
    graph =
        fmt::format("{}[sized];[sized]{}[vout]", std::string_view(graph).substr(0, graph.size() - 6), scale);
    add_graph(std::move(graph));
    args.insert(args.end(), {"-map", "[vout]"});
  } else if (camera_scene) {
    // A camera-only take maps its one input directly, with no graph and no scale.
    args.insert(args.end(), {"-map", "0:v:0"});
  } else if (audio_count > 0) {
    // Screen without camera, with sound.
    const std::string mix1 =
        audio_count == 2
            ? fmt::format(";[{}:a][{}:a]amix=inputs=2:duration=longest[aout]", first_audio, first_audio + 1)
            : std::string();
    if (r.seconds != 0) {
      // With VAAPI, each "[v]" label becomes ",format=nv12,hwupload[v]". The next search starts
      // past the inserted text, so the new label is not replaced again. For example,
      // "[0:v]fps=30,SCALE[v]" becomes "[0:v]fps=30,SCALE,format=nv12,hwupload[v]".
      std::string graph = fmt::format("[0:v]fps={},{}[v]{}", fps, scale, mix1);
      if (host.vaapi) {
        const std::string to = ",format=nv12,hwupload[v]";
        for (std::size_t at = graph.find("[v]"); at != std::string::npos;
             at = graph.find("[v]", at + to.size())) {
          graph.replace(at, 3, to);
        }
      }
      add_graph(std::move(graph));
      args.insert(args.end(), {"-map", "[v]"});
      // Tells the audio step that the amix is already in the graph, so it does not add a second
      // one.
      graph_has_mix = audio_count == 2;
    } else if (host.vaapi) {
      add_graph(fmt::format("[0:v]{},format=nv12,hwupload[v]{}", scale, mix1));
      args.insert(args.end(), {"-map", "[v]"});
      graph_has_mix = audio_count == 2;
    } else {
      // No graph is made, so the scale is added later as -vf.
      args.insert(args.end(), {"-map", "0:v:0"});
    }
  }

  // Audio maps.
  if (audio_count == 1) {
    args.insert(args.end(), {"-map", fmt::format("{}:a:0", first_audio)});
  } else if (audio_count == 2) {
    const std::string mix =
        fmt::format("[{}:a][{}:a]amix=inputs=2:duration=longest[aout]", first_audio, first_audio + 1);
    // Appends the amix to the graph already recorded, so the arguments hold a single
    // -filter_complex; otherwise the mix stands as its own graph.
    if (!graph_has_mix) {
      if (graph_at) {
        args[*graph_at] += ";" + mix;
      } else {
        add_graph(mix);
      }
    }
    bool mapped = false;
    // Adds the "[aout]" map only if no "-map [aout]" pair is present yet. It looks at pairs, so a
    // device name that reads "[aout]" on its own does not count.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-map" && args[i + 1] == "[aout]") mapped = true;
    }
    if (!mapped) args.insert(args.end(), {"-map", "[aout]"});
  }

  // Checked after the microphone count, so a request with two microphones and HEVC reports the
  // microphones.
  if (r.hevc) return std::unexpected(Refusal::hevc());

  // Video encoder.
  const bool vaapi = host.vaapi && r.scene == CaptureScene::Screen && !r.camera_overlay;
  if (vaapi) {
    args.insert(args.end(), {"-vaapi_device", std::string(kRenderNode)});
    if (!graph_at) args.insert(args.end(), {"-vf", scale + ",format=nv12,hwupload"});
    args.insert(args.end(), {"-c:v", "h264_vaapi"});
  } else {
    // When a camera is an input, no -vf is added: the screen-and-camera graph already scales. An
    // amix-only graph has no "scale=w=", so -vf still scales the screen.
    const bool graph_scales = graph_at && args[*graph_at].find("scale=w=") != std::string::npos;
    if (!camera && !graph_scales) args.insert(args.end(), {"-vf", scale});
    // The fastest preset: a take is encoded as it is grabbed, and what the encoder has not taken when the take
    // is stopped is lost. A slower preset falls behind on a busy machine and cuts the take short.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }

  // Video bitrate, sized from the crop or the screen.
  kestro::encode::FrameSize rate_size{r.long_edge == 0 ? 1920u : r.long_edge, 1080};
  if (r.region && r.region->width != 0 && r.region->height != 0) {
    rate_size = kestro::encode::output_frame_size(r.region->width, r.region->height, r.long_edge);
  } else if (host.screen) {
    rate_size = kestro::encode::output_frame_size(host.screen->width, host.screen->height, r.long_edge);
  }
  args.insert(args.end(),
              {"-b:v", fmt::format("{}", kestro::encode::video_bitrate_bps(rate_size.width, rate_size.height,
                                                                           fps, r.high_quality))});

  if (any_audio) args.insert(args.end(), {"-c:a", "aac"});
  // -t follows the codecs and comes before the output path, which must be the last argument.
  if (r.seconds != 0) args.insert(args.end(), {"-t", fmt::format("{}", r.seconds)});
  args.push_back(r.output);
  return args;
}

// ---------------------------------------------------------------------------------------------
// Camera overlay

namespace {

// The round or rounded bubble's shape, cut into the sized camera picture. Its inside and its ring do not
// change from frame to frame, so each is drawn once, by a per-pixel expression over the first frame of the
// plane it belongs to (a chroma plane has its own, smaller grid), and every later frame only looks them up:
// lut2 paints the ring's colour where its mask is set and alphamerge takes the inside as the alpha plane.
// The pictures are those of the one-pass form geq=lum='if(ring,188,p(X,Y))':...:a='if(inside,255,0)': that
// form's p(X,Y) reads its last column and row from the ones before them (the bilinear read stops a pixel
// short of the edges), which fillborders' smear does here, plane by plane.
std::string shaped_bubble(const std::string& inside, const std::string& ring) {
  // Gives filter text that begins with a comma, to be chained after the camera's crop. With a
  // ring, the Y plane splits three ways (picture, inside, ring) and each chroma plane two ways;
  // without one, Y splits two ways and chroma is only smeared. In the graph text, \\, keeps geq's
  // commas from separating filters.
  constexpr std::string_view SMEAR = "fillborders=right=1:bottom=1:mode=smear";
  const bool ringed = !ring.empty();
  std::string graph = ",format=yuva420p,extractplanes=y+u+v[bubble_y][bubble_u][bubble_v];";
  graph += fmt::format("[bubble_y]{},split={}[bubble_y0][bubble_inside]{};", SMEAR, ringed ? 3 : 2,
                       ringed ? "[bubble_y1]" : "");
  graph += fmt::format("[bubble_inside]trim=end_frame=1,geq=lum='if({}\\,255\\,0)'[bubble_alpha];", inside);
  struct Plane {
    char name;
    int colour;
  };
  for (const Plane p : {Plane{'y', 188}, Plane{'u', 22}, Plane{'v', 168}}) {
    if (p.name != 'y') {
      graph += fmt::format("[bubble_{0}]{1}{2}[bubble_{0}0]{3};", p.name, SMEAR,
                           ringed ? ",split=2" : "", ringed ? fmt::format("[bubble_{}1]", p.name) : "");
    }
    if (!ringed) continue;
    graph += fmt::format(
        "[bubble_{0}1]trim=end_frame=1,geq=lum='if({1}\\,255\\,0)'[bubble_{0}ring];"
        "[bubble_{0}0][bubble_{0}ring]lut2=c0='if(y\\,{2}\\,x)'[bubble_{0}2];",
        p.name, ring, p.colour);
  }
  // The merged planes are the painted copies ("2") when there is a ring, and the smeared copies
  // ("0") when there is none.
  const char* done = ringed ? "2" : "0";
  graph += fmt::format(
      "[bubble_y{0}][bubble_u{0}][bubble_v{0}]mergeplanes=0x00102000:yuva420p[bubble_planes];"
      "[bubble_planes][bubble_alpha]alphamerge",
      done);
  return graph;
}

}  // namespace

std::optional<std::string> custom_camera_overlay(const RecordRequest& request,
                                                 std::optional<ScreenSize> frame, std::string_view pad,
                                                 std::optional<BubblePaint> paint) {
  // Needs a camera box in regions[1]; otherwise it gives nothing and callers fall back to
  // picture-in-picture. The box is clamped to 0–10000, and its width and height are at least 1.
  if (request.regions.size() < 2) return std::nullopt;
  const NormRect& box = request.regions[1];
  const std::uint64_t box_w = std::max<std::uint32_t>(std::min<std::uint32_t>(box.width, 10000), 1);
  const std::uint64_t box_h = std::max<std::uint32_t>(std::min<std::uint32_t>(box.height, 10000), 1);
  const std::uint64_t box_x = std::min<std::uint32_t>(box.x, 10000);
  const std::uint64_t box_y = std::min<std::uint32_t>(box.y, 10000);

  BubblePaint look;
  // A saved paint wins over the request's flags, and a circle wins over a rounded square when both
  // are set.
  if (paint) {
    look = *paint;
    look.rounded_square = paint->rounded_square && !paint->circle;
  } else {
    look.circle = request.round_camera;
    look.mirror = request.mirror_camera;
  }
  const std::string flip = look.mirror ? "hflip," : "";
  // Only shaped bubbles carry an alpha plane. A plain box, bordered or not, stays opaque yuv420p.
  const std::string pix = look.circle || look.rounded_square ? "yuva420p" : "yuv420p";

  std::string mask;
  if (look.circle) {
    // Squared distance of each pixel centre from the middle, in units of the picture's own width
    // and height. The inside is distance ≤ 0.25, that is, within radius 0.5. The ring is the
    // outermost band, about 4 pixels wide when measured on the shorter side.
    const std::string dist = "((X+0.5)/W-0.5)*((X+0.5)/W-0.5)+((Y+0.5)/H-0.5)*((Y+0.5)/H-0.5)";
    const std::string ring =
        "gt(" + dist + R"(\,(0.5-4/min(W\,H))*(0.5-4/min(W\,H)))*lte()" + dist + R"(\,0.25))";
    mask = shaped_bubble("lte(" + dist + R"(\,0.25))", look.border ? ring : "");
  } else if (look.rounded_square) {
    const std::string radius = R"(0.22*min(W\,H))";
    // Distance of a pixel from the inner rectangle, inset by the corner radius 0.22×min(W,H). The
    // inside is within that radius, and the ring is its outer 4 pixels.
    const std::string dist =
        R"(hypot(max(abs(X+0.5-W/2)-(W/2-0.22*min(W\,H))\,0)\,max(abs(Y+0.5-H/2)-(H/2-0.22*min(W\,H))\,0)))";
    const std::string ring = "lte(" + dist + R"(\,)" + radius + ")*gt(" + dist + R"(\,)" + radius + "-4)";
    mask = shaped_bubble("lte(" + dist + R"(\,)" + radius + ")", look.border ? ring : "");
  } else if (look.border) {
    mask = ",drawbox=x=0:y=0:w=iw:h=ih:t=4:color=0xF5C400";
  }

  if (frame && frame->width != 0 && frame->height != 0) {
    const std::uint64_t fw = frame->width;
    const std::uint64_t fh = frame->height;
    // 64-bit products keep 10000×width from overflowing. For example, a 1920x1080 frame with the
    // box 2500,2500 at 7000,7000 gives a 480x270 camera at 1344,756. A circle then takes side 270
    // and moves x to 1449.
    std::uint64_t cam_w = std::max<std::uint64_t>((box_w * fw / 10000) & ~std::uint64_t{1}, 2);
    std::uint64_t cam_h = std::max<std::uint64_t>((box_h * fh / 10000) & ~std::uint64_t{1}, 2);
    std::uint64_t cam_x = box_x * fw / 10000;
    std::uint64_t cam_y = box_y * fh / 10000;
    if (look.circle) {
      const std::uint64_t side = std::min(cam_w, cam_h);
      cam_x += (cam_w - side) / 2;
      cam_y += (cam_h - side) / 2;
      cam_w = cam_h = side;
    }
    // Scaling with "increase" and then cropping fills the box exactly without stretching the
    // camera.
    return fmt::format(
        "[1:v]{}format={},scale={}:{}:force_original_aspect_ratio=increase,crop={}:{}{}[cam];[0:v][cam]"
        "overlay={}:{}{}"
        "[vout]",
        flip, pix, cam_w, cam_h, cam_w, cam_h, mask, cam_x, cam_y, pad);
  }
  // The frame size is only known inside ffmpeg: size the camera against the screen input. scale2ref
  // does that on every ffmpeg we meet (a reference input to plain `scale` needs ffmpeg 7.1); its
  // pass-through copy of the reference is dropped.
  return fmt::format(
      "[0:v]split[base][ref];[1:v]{}format={}[shaped];[shaped][ref]scale2ref=w='max(2\\,trunc(main_w*{}/10000/"
      "2)*2)':"
      "h='max(2\\,trunc(main_h*{}/10000/2)*2)':force_original_aspect_ratio=increase[sized][refdone];"
      "[refdone]nullsink;[sized]null{}[cam];[base][cam]overlay="
      "x='trunc(main_w*{}/10000)':y='trunc(main_h*{}/10000)'{}[vout]",
      flip, pix, box_w, box_h, mask, box_x, box_y, pad);
}

// ---------------------------------------------------------------------------------------------
// Parsers

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  // Accepts an optional '+' followed by digits only. "", "+", "-1" and "4294967296" give nothing;
  // "+42" gives 42.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<std::pair<std::uint32_t, std::string>> v4l2_cameras(const std::vector<std::string>& names) {
  std::vector<std::pair<std::uint32_t, std::string>> cameras;
  for (const std::string& name : names) {
    // Takes "video10" as index 10 at /dev/video10. "video", "video0p" and "videodev" are skipped.
    if (!name.starts_with("video")) continue;
    if (const auto n = parse_u32_decimal(std::string_view(name).substr(5))) {
      cameras.emplace_back(*n, "/dev/" + name);
    }
  }
  // Sorts by number, so video2 comes before video10. The stable sort keeps input order for equal
  // numbers, such as "video01" and "video1".
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return cameras;
}

std::vector<PulseMicrophone> pulse_microphones(std::string_view pactl_output) {
  std::vector<PulseMicrophone> mics;
  for (const std::string_view line : kestro::json::split_lines(pactl_output)) {
    const std::optional<std::string_view> name = pactl_field(line, 1);
    if (!name) continue;
    const std::string_view field = kestro::json::trim(*name);
    // Monitor sources, which carry the sound going out to a sink, are left out. Each name serves
    // as both id and label.
    if (field.empty() || field.ends_with(".monitor")) continue;
    mics.push_back({std::string(field), std::string(field), false});
  }
  // The first listed microphone is marked as default. Pulse's own default source is not consulted
  // here.
  if (!mics.empty()) mics.front().is_default = true;
  return mics;
}

}  // namespace kestro::capture
