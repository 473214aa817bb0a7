// What the motion filters cost: for each effect, the text motion_export_filter builds for one second of a
// 1080p30 take (the effect at the middle), run through the real ffmpeg over 30 frames of lavfi testsrc2,
// beside the same ffmpeg run without a motion filter. Every text goes to ffmpeg as a filter script file.
//   s_per_frame    the effect's ffmpeg seconds per frame (manual time is the whole run)
//   bare_s_frame   the bare run's seconds per frame, measured right after it
//   ratio          effect / bare
//   text_bytes     length of the filter text
// The per-pixel overlays (lower third, headline, disc) take seconds per frame; MOTION_BENCH_OVERLAY_FRAMES
// shortens their runs (their cost per frame is steady), MOTION_BENCH_OUTSIDE_FRAMES those of BM_OutsideSpan.
//
// BM_OutsideSpan times overlays over frames that all lie outside their spans (the passes are skipped there):
// the whole-run ratio above, and the cost per frame with ffmpeg's start and the parsing left out, over
// testsrc2 and in the export's own run, against that run without the filter (see the benchmark).
// BM_SpanLimited times a lower third whose span holds two of the 30 frames.
//
// BM_Overlay runs each per-pixel overlay (1080p, inside its span and outside it) in the text the builder
// writes ("built") and in a graph written by hand that gives the same frames ("hand"): the edge copy, then a
// pass over the box alone (the lower third's and the headline's text mask drawn once on a still and carried
// in the alpha plane, the disc's square following the disc) laid back over the frame. Each run's cost per
// frame is its processor time (user and system) over F frames less that over one frame, divided by F - 1:
// ffmpeg's start and the parsing of the expressions are left out. F is 8 inside the span and 90 outside it
// (MOTION_BENCH_INSIDE_FRAMES, MOTION_BENCH_OUTSIDE_FRAMES_PAIR); the figures are medians over 3 rounds
// (MOTION_BENCH_ROUNDS).
//   s_built, s_hand, s_bare      processor seconds per frame of the two forms and of the bare run
//   built_x_hand                 the built form's cost over the hand graph's
//   built_x_bare, hand_x_bare    the forms' cost over the bare run's
//   same_frames                  1 when both forms give the same frames (framemd5), else 0
// Outside the span the built form is also timed in the export's own run (see export_per_frame) against that
// run without the filter, over the same F frames and rounds:
//   exp_built, exp_bare, exp_x_bare
//   exp_floor_x_bare             the turn to planar RGB and the edge copy alone over the bare run: the
//                                least the frames can cost while they stay the same

// BM_Build measures the builders themselves (no ffmpeg).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "measure.hpp"
#include "timed_child.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace kestro::project;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;
constexpr std::uint64_t RANGE_MS = 1000;

enum Effect { Zoom5, Zoom20, Pan, LowerThird, Headline, Disc, RampDip, EffectCount };
constexpr const char* NAMES[] = {
    "5 zoomed clicks", "20 zoomed clicks", "pan", "lower third", "headline", "disc", "ramp with a dip"};

std::vector<ClickEvent> clicks(int count) {
  std::vector<ClickEvent> events;
  for (int i = 0; i < count; ++i) {
    ClickEvent e;
    e.id = "click-" + std::to_string(i + 1);
    e.time_ms = static_cast<std::uint64_t>((i + 0.5) * RANGE_MS / count);
    e.x = 100 + (i * 373) % 1700;
    e.y = 80 + (i * 211) % 900;
    e.kind = "single";
    e.zoom = ZoomEdit{1.0f, 800, "ease-in-out"};
    events.push_back(std::move(e));
  }
  return events;
}

MotionInstance placed(std::string_view preset_name, std::uint64_t at_ms) {
  const MotionPreset p = find_preset(preset_name).value();
  return {
      .id = p.id, .preset = p.id, .klass = p.klass, .at_ms = at_ms, .marker_id = "none", .params = p.params};
}

struct Case {
  std::vector<ClickEvent> events;
  MotionSpec spec = empty_spec();
};

Case case_of(int effect) {
  Case c;
  switch (effect) {
    case Zoom5:
      c.events = clicks(5);
      break;
    case Zoom20:
      c.events = clicks(20);
      break;
    case Pan:
      c.spec.instances = {placed("pan", 500)};
      break;
    case LowerThird:
      c.spec.instances = {placed("lower-third", 500)};
      break;
    case Headline:
      c.spec.instances = {placed("headline", 500)};
      break;
    case Disc:
      c.spec.instances = {placed("bubble-move", 500)};
      break;
    case RampDip:
      c.spec.instances = {placed("speed-ramp", 500), placed("transition", 500)};
      break;
    default:
      break;
  }
  return c;
}

std::string text_of(const Case& c) {
  return motion_export_filter(WIDTH, HEIGHT, c.events, c.spec, 30, 0, RANGE_MS).value_or("");
}

int frames_for(int effect) {
  if (effect == LowerThird || effect == Headline || effect == Disc) {
    if (const char* v = std::getenv("MOTION_BENCH_OVERLAY_FRAMES"); v && std::atoi(v) > 0)
      return std::atoi(v);
  }
  return 30;
}

// ffmpeg reading `frames` frames of the moving test picture at 1080p30.
std::vector<std::string> test_picture(int frames) {
  return {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-frames:v",
          std::to_string(frames)};
}

// Seconds ffmpeg takes over `frames` frames, with the filter script when one is given; negative on failure.
double run_ffmpeg(const std::string& ffmpeg, const std::filesystem::path* script, int frames) {
  kestro::sys::ProcessSpec spec;
  spec.program = ffmpeg;
  spec.args = test_picture(frames);
  if (script) {
    spec.args.push_back("-filter_script:v");
    spec.args.push_back(script->string());
  }
  for (const char* a : {"-f", "null", "-"}) spec.args.emplace_back(a);
  const auto start = Clock::now();
  const auto out = kestro::sys::run(spec, 3600s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!out || !out->status.success()) return -1;
  return seconds;
}

void time_against_bare(benchmark::State& state, const std::string& text, int frames) {
  const auto ffmpeg = kestro::sys::find_program("ffmpeg");
  auto dir = kestro::sys::TempDir::create({}, "kestro-motion-bench-");
  if (!ffmpeg || !dir || text.empty()) {
    state.SkipWithError("ffmpeg, a temporary folder or the filter text is missing");
    return;
  }
  const auto script = dir->path() / "filter.txt";
  if (!kestro::sys::write_file_atomic(script, text)) {
    state.SkipWithError("cannot write the filter script");
    return;
  }
  double effect_total = 0;
  double bare_total = 0;
  for (auto _ : state) {
    const double effect = run_ffmpeg(ffmpeg->string(), &script, frames);
    const double bare = run_ffmpeg(ffmpeg->string(), nullptr, frames);
    if (effect < 0 || bare < 0) {
      state.SkipWithError("ffmpeg failed in a whole run");
      return;
    }
    state.SetIterationTime(effect);
    effect_total += effect;
    bare_total += bare;
  }
  const double n = static_cast<double>(state.iterations()) * frames;
  state.counters["frames"] = frames;
  state.counters["s_per_frame"] = effect_total / n;
  state.counters["bare_s_frame"] = bare_total / n;
  state.counters["ratio"] = effect_total / bare_total;
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_Effect(benchmark::State& state) {
  const int effect = static_cast<int>(state.range(0));
  state.SetLabel(NAMES[effect]);
  time_against_bare(state, text_of(case_of(effect)), frames_for(effect));
}
BENCHMARK(BM_Effect)
    ->DenseRange(0, EffectCount - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The processor seconds per frame, start and parsing left out, of the runs BM_OutsideSpan and BM_Overlay make;
// defined further down. Not a number when ffmpeg fails: a cheap run's figure may come out below 0, since
// processor time is counted in hundredths of a second.
constexpr double FAILED = std::numeric_limits<double>::quiet_NaN();
double per_frame(const std::string& ffmpeg, const std::filesystem::path* script, int frames);

// The export's own run: the take (a 1080p H.264 file) decoded, the filter script applied when one is given,
// and the picture encoded as clip_render's cut_range encodes it (libx264, preset veryfast, yuv420p, an MP4
// with its index at the front). Processor seconds per frame, less those of a one-frame run.
double export_per_frame(const std::string& ffmpeg, const std::filesystem::path& take,
                        const std::filesystem::path* script, const std::filesystem::path& out, int frames) {
  const auto run = [&](int n) {
    std::vector<std::string> args{"-v", "error", "-nostdin", "-y", "-i", take.string(), "-frames:v", std::to_string(n)};
    if (script) args.insert(args.end(), {"-filter_script:v", script->string()});
    args.insert(args.end(), {"-map", "0:v:0", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                             "-movflags", "+faststart", out.string()});
    return kestro::bench::timed_child(ffmpeg, args);
  };
  const auto many = run(frames);
  const auto one = run(1);
  if (many.seconds < 0 || one.seconds < 0) return FAILED;
  return (many.cpu_seconds - one.cpu_seconds) / (frames - 1);
}

// A stand-in take: `frames` frames of the moving test picture at 1080p30, encoded as a recording is (H.264,
// yuv420p), so the export's run decodes real H.264 and converts from the colours a take has.
bool make_take(const std::string& ffmpeg, const std::filesystem::path& take, int frames) {
  kestro::sys::ProcessSpec spec;
  spec.program = ffmpeg;
  spec.args = {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30",
               "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
               take.string()};
  const auto out = kestro::sys::run(spec, 3600s);
  return out && out->status.success();
}

// Overlays over frames that all lie outside their spans (the passes are skipped there), in three measures:
//   old: the text built for one second with the span just after it, 30 frames of testsrc2 into -f null, wall
//        clock of the whole run (ffmpeg's start and the parsing of the expressions included) against a run
//        with no filter (s_per_frame, bare_s_frame, ratio).
//   cpu: the text built for 10 seconds with the span between 5 and 9 s, processor seconds per frame over
//        F frames less one frame, testsrc2 into -f null (cpu_frame, cpu_bare, cpu_x_bare).
//   exp: the same text in the export's own run (a 1080p H.264 take decoded and encoded as the export does)
//        against that run without the filter (exp_frame, exp_bare, exp_x_bare): what a user pays.
// Case 3 is the three overlays together. F is 150 (MOTION_BENCH_OUTSIDE_PER_FRAME, at most 150); the
// cpu and exp figures are medians over 5 rounds (MOTION_BENCH_ROUNDS).
void BM_OutsideSpan(benchmark::State& state) {
  static constexpr const char* PRESETS[] = {"lower-third", "headline", "bubble-move"};
  const bool all = state.range(0) == 3;
  const auto instances = [&](std::uint64_t at_ms) {
    std::vector<MotionInstance> list;
    for (int k = 0; k < 3; ++k) {
      if (!all && k != state.range(0)) continue;
      const MotionPreset p = find_preset(PRESETS[k]).value();
      list.push_back(placed(PRESETS[k], at_ms == 0 ? 990 + p.params.duration_ms / 2 : at_ms));
    }
    return list;
  };
  state.SetLabel(std::string(all ? "the three overlays" : PRESETS[state.range(0)]) + ", all frames outside");
  Case old_case;
  old_case.spec.instances = instances(0);
  const std::string old_text = text_of(old_case);
  MotionSpec spec = empty_spec();
  spec.instances = instances(6000);
  const std::string text = motion_export_filter(WIDTH, HEIGHT, {}, spec, 30, 0, 10 * RANGE_MS).value_or("");

  int old_frames = frames_for(LowerThird);
  if (const char* v = std::getenv("MOTION_BENCH_OUTSIDE_FRAMES"); v && std::atoi(v) > 0) old_frames = std::atoi(v);
  int frames = 150;
  if (const char* v = std::getenv("MOTION_BENCH_OUTSIDE_PER_FRAME"); v && std::atoi(v) > 1)
    frames = std::min(std::atoi(v), 150);

  const auto ffmpeg = kestro::sys::find_program("ffmpeg");
  auto dir = kestro::sys::TempDir::create({}, "kestro-motion-bench-");
  if (!ffmpeg || !dir || text.empty() || old_text.empty()) {
    return state.SkipWithError("ffmpeg, a temporary folder or the filter text is missing");
  }
  const auto script = dir->path() / "filter.txt";
  const auto take = dir->path() / "take.mp4";
  const auto out = dir->path() / "out.mp4";
  if (!kestro::sys::write_file_atomic(script, text) || !make_take(ffmpeg->string(), take, frames)) {
    return state.SkipWithError("cannot write the filter scripts or the take");
  }

  time_against_bare(state, old_text, old_frames);
  if (state.error_occurred()) return;
  // The runs of each round follow one another, so a change in the machine's load falls on all of them; each
  // figure is the median over the rounds.
  int rounds = 5;
  if (const char* v = std::getenv("MOTION_BENCH_ROUNDS"); v && std::atoi(v) > 0) rounds = std::atoi(v);
  std::vector<double> cpus, cpu_bares, exps, exp_bares;
  for (int r = 0; r < rounds; ++r) {
    cpus.push_back(per_frame(ffmpeg->string(), &script, frames));
    cpu_bares.push_back(per_frame(ffmpeg->string(), nullptr, frames));
    exps.push_back(export_per_frame(ffmpeg->string(), take, &script, out, frames));
    exp_bares.push_back(export_per_frame(ffmpeg->string(), take, nullptr, out, frames));
  }
  const double cpu = kestro::bench::median(cpus);
  const double cpu_bare = kestro::bench::median(cpu_bares);
  const double exp = kestro::bench::median(exps);
  const double exp_bare = kestro::bench::median(exp_bares);
  const auto failed = [](const std::vector<double>& v) {
    return std::ranges::any_of(v, [](double x) { return std::isnan(x); });
  };
  if (failed(cpus) || failed(cpu_bares)) return state.SkipWithError("ffmpeg failed on testsrc2");
  if (failed(exps) || failed(exp_bares)) {
    return state.SkipWithError("ffmpeg failed in the export's run");
  }
  state.counters["cpu_frame"] = cpu;
  state.counters["cpu_bare"] = cpu_bare;
  state.counters["cpu_x_bare"] = cpu / cpu_bare;
  state.counters["exp_frame"] = exp;
  state.counters["exp_bare"] = exp_bare;
  state.counters["exp_x_bare"] = exp / exp_bare;
}
BENCHMARK(BM_OutsideSpan)->DenseRange(0, 3)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A lower third whose span covers only the last two frames of the second.
void BM_SpanLimited(benchmark::State& state) {
  Case c;
  c.spec.instances = {placed("lower-third", 1250)};
  state.SetLabel("lower third, 2 of 30 frames in its span");
  time_against_bare(state, text_of(c), frames_for(LowerThird));
}
BENCHMARK(BM_SpanLimited)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_Build(benchmark::State& state) {
  const int effect = static_cast<int>(state.range(0));
  state.SetLabel(NAMES[effect]);
  const Case c = case_of(effect);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto text = motion_export_filter(WIDTH, HEIGHT, c.events, c.spec, 30, 0, RANGE_MS);
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Build)->DenseRange(0, EffectCount - 1)->Unit(benchmark::kMicrosecond);

// Processor seconds (user and system) ffmpeg takes per frame beyond its start: the run over `frames` less the
// run over one frame. Processor time is much less disturbed by a loaded machine than the wall clock.
double per_frame(const std::string& ffmpeg, const std::filesystem::path* script, int frames) {
  const auto run = [&](int n) {
    std::vector<std::string> args{"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30",
                                  "-frames:v", std::to_string(n)};
    if (script) args.insert(args.end(), {"-filter_script:v", script->string()});
    args.insert(args.end(), {"-f", "null", "-"});
    return kestro::bench::timed_child(ffmpeg, args);
  };
  const auto many = run(frames);
  const auto one = run(1);
  if (many.seconds < 0 || one.seconds < 0) return FAILED;
  return (many.cpu_seconds - one.cpu_seconds) / (frames - 1);
}

// The hand graphs. `span` is the enable window, `e` the envelope in T, `et` in t. Each starts from the
// picture turned to planar RGB (as the builder's does) and copies the next-to-last column and row over the
// last ones, as every blend of the plain form does; variables 0 to 2 of a pass keep the envelope's frame.
const std::string HAND_HEAD =
    "format=rgb24,format=gbrp,fillborders=right=1:bottom=1:mode=smear,split[main][part];";

// A black box over rows top..top+height-1 of the whole width, darkened at 0.72 of the envelope, with the
// text's pixels then blended to white at its full strength. The text mask is drawn once on a still: 1 in
// the box, 3 on the text.
std::string hand_box(const std::string& text, std::uint32_t top, std::uint32_t height, const std::string& e,
                     const std::string& span) {
  std::vector<std::string> runs;
  for (std::string r : text_rects(text, 16, top, height, WIDTH)) {
    r.replace(r.find("Y,"), 1, "Y+" + std::to_string(top));
    runs.push_back(std::move(r));
  }
  const auto channel = [&](char c) {
    return std::string("if(ld(2)*eq(ld(0),T),0,st(1,") + e +
           ")+st(4,1-(0.72*(ld(1))))+st(6,1-(ld(1)))+st(7,255*(ld(1)))+st(0,T)+st(2,1));st(3,trunc(" + c +
           "(X,Y)*ld(4)+0*(0.72*(ld(1)))));if(gte(alpha(X,Y),2),trunc(ld(3)*ld(6)+ld(7)),ld(3))";
  };
  const std::string w = std::to_string(WIDTH), h = std::to_string(height), y = std::to_string(top);
  return HAND_HEAD + "color=c=black:s=" + w + "x" + h + ":r=1:d=1,format=gray,geq=lum='1+2*gt(" +
         balanced_sum(runs) + ",0)',loop=loop=-1:size=1[mask];[part]crop=" + w + ":" + h + ":0:" + y +
         ",format=gbrap[box];[box][mask]alphamerge=shortest=1,geq=r='" + channel('r') + "':g='" +
         channel('g') + "':b='" + channel('b') + "':a=255:i=nearest:enable='" + span +
         "'[done];[main][done]overlay=x=0:y=" + y + ":format=gbrp:enable='" + span + "'";
}

// The disc darkened at 0.72 of the envelope, worked out on a 68-pixel square around it.
std::string hand_disc(int x, int y, const std::string& e, const std::string& et, const std::string& span) {
  const auto at = [&](int to, const std::string& env, int limit) {
    return "clip(floor(24+(" + std::to_string(to) + "-24)*(" + env + "))-2,0," + std::to_string(limit) + ")";
  };
  const std::string sx = "(24+(" + std::to_string(x) + "-24)*(ld(1)))";
  const std::string sy = "(24+(" + std::to_string(y) + "-24)*(ld(1)))";
  const auto channel = [&](char c) {
    return std::string("st(1,") + e + ");if(lte(hypot(X+" + at(x, e, WIDTH - 68) + "-(" + sx + "+31.5),Y+" +
           at(y, e, HEIGHT - 68) + "-(" + sy + "+31.5)),32)," + c +
           "(X,Y)*(1-(0.72*(ld(1))))+0*(0.72*(ld(1)))," + c + "(X,Y))";
  };
  return HAND_HEAD + "[part]crop=w=68:h=68:x='" + at(x, et, WIDTH - 68) + "':y='" + at(y, et, HEIGHT - 68) +
         "',format=gbrap,geq=r='" + channel('r') + "':g='" + channel('g') + "':b='" + channel('b') +
         "':a=255:i=nearest:enable='" + span + "'[done];[main][done]overlay=x='" + at(x, et, WIDTH - 68) +
         "':y='" + at(y, et, HEIGHT - 68) + "':format=gbrp:enable='" + span + "'";
}

// The per-frame MD5 listing of `frames` frames of the test picture through the script.
std::string frames_md5(const std::string& ffmpeg, const std::filesystem::path& script, int frames) {
  kestro::sys::ProcessSpec spec;
  spec.program = ffmpeg;
  spec.args = test_picture(frames);
  spec.args.insert(spec.args.end(), {"-filter_script:v", script.string(), "-f", "framemd5", "-"});
  const auto out = kestro::sys::run(spec, 3600s);
  return out && out->status.success() ? out->out : std::string();
}

void BM_Overlay(benchmark::State& state) {
  static constexpr const char* PRESETS[] = {"lower-third", "headline", "bubble-move"};
  const char* preset = PRESETS[state.range(0)];
  const bool inside = state.range(1) == 1;
  // Inside: the effect rises over the first frames and holds. Outside: the text is built for 10 seconds and
  // the effect's span lies between 5 and 9 seconds, after the frames run (up to 150 of them).
  MotionInstance i = placed(preset, inside ? 150 : 6000);
  i.params.hold_ms = 2000;
  MotionSpec spec = empty_spec();
  spec.instances = {i};
  state.SetLabel(std::string(preset) + (inside ? ", inside its span" : ", outside its span"));
  const std::string built =
      motion_export_filter(WIDTH, HEIGHT, {}, spec, 30, 0, inside ? RANGE_MS : 10 * RANGE_MS).value_or("");
  const double at = static_cast<double>(i.at_ms) / 1000.0;
  const double half = static_cast<double>(i.params.duration_ms) / 2000.0;
  const double hold = static_cast<double>(i.params.hold_ms) / 1000.0;
  const std::string e = envelope_expr("T", i.params.easing, at, half, hold);
  const std::string et = envelope_expr("t", i.params.easing, at, half, hold);
  const std::string span =
      "between(t," + fmt_num(at - half - 0.005) + "," + fmt_num(at + hold + half + 0.005) + ")";
  std::string hand;
  if (state.range(0) == 0) hand = hand_box("Lower third", HEIGHT - HEIGHT / 5, HEIGHT / 5, e, span);
  if (state.range(0) == 1) hand = hand_box("Headline", HEIGHT / 10, HEIGHT / 7, e, span);
  if (state.range(0) == 2) hand = hand_disc(WIDTH / 2, HEIGHT / 2, e, et, span);

  const auto ffmpeg = kestro::sys::find_program("ffmpeg");
  auto dir = kestro::sys::TempDir::create({}, "kestro-motion-bench-");
  if (!ffmpeg || !dir || built.empty()) return state.SkipWithError("ffmpeg, a folder or the text is missing");
  const auto built_script = dir->path() / "built.txt";
  const auto hand_script = dir->path() / "hand.txt";
  if (!kestro::sys::write_file_atomic(built_script, built) ||
      !kestro::sys::write_file_atomic(hand_script, hand)) {
    return state.SkipWithError("cannot write the filter scripts");
  }
  // Inside the span a frame costs a tenth of a second or more; outside it a few milliseconds, which needs
  // many frames to show.
  int frames = inside ? 8 : 90;
  if (const char* v = std::getenv(inside ? "MOTION_BENCH_INSIDE_FRAMES" : "MOTION_BENCH_OUTSIDE_FRAMES_PAIR");
      v && std::atoi(v) > 1) {
    frames = std::atoi(v);
  }
  int rounds = 3;
  if (const char* v = std::getenv("MOTION_BENCH_ROUNDS"); v && std::atoi(v) > 0) rounds = std::atoi(v);
  // Outside the span the overlay should cost what the bare run costs in the export's own run too.
  const auto take = dir->path() / "take.mp4";
  const auto out = dir->path() / "out.mp4";
  // The least the frames outside the span can cost: their turn to planar RGB and the edge copy, which the
  // overlays' frames take in every frame.
  const auto floor_script = dir->path() / "floor.txt";
  if (!inside &&
      (!make_take(ffmpeg->string(), take, frames) ||
       !kestro::sys::write_file_atomic(floor_script, HAND_HEAD.substr(0, HAND_HEAD.find(",split"))))) {
    return state.SkipWithError("cannot make the take");
  }
  const std::string built_md5 = frames_md5(ffmpeg->string(), built_script, frames);
  const bool same = !built_md5.empty() && built_md5 == frames_md5(ffmpeg->string(), hand_script, frames);
  std::vector<double> bs, hs, bares, exps, exp_bares, exp_floors;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      bs.push_back(per_frame(ffmpeg->string(), &built_script, frames));
      hs.push_back(per_frame(ffmpeg->string(), &hand_script, frames));
      bares.push_back(per_frame(ffmpeg->string(), nullptr, frames));
      if (inside) continue;
      exps.push_back(export_per_frame(ffmpeg->string(), take, &built_script, out, frames));
      exp_bares.push_back(export_per_frame(ffmpeg->string(), take, nullptr, out, frames));
      exp_floors.push_back(export_per_frame(ffmpeg->string(), take, &floor_script, out, frames));
    }
    const auto failed = [](const std::vector<double>& v) {
      return std::ranges::any_of(v, [](double x) { return std::isnan(x); });
    };
    if (failed(bs) || failed(hs) || failed(bares) || failed(exps) || failed(exp_bares) ||
        failed(exp_floors)) {
      return state.SkipWithError("ffmpeg failed");
    }
    state.SetIterationTime(kestro::bench::median(bs) * frames);
  }
  const double b = kestro::bench::median(bs);
  const double h = kestro::bench::median(hs);
  const double bare = kestro::bench::median(bares);
  state.counters["s_built"] = b;
  state.counters["s_hand"] = h;
  state.counters["s_bare"] = bare;
  state.counters["built_x_hand"] = b / h;
  state.counters["built_x_bare"] = b / bare;
  state.counters["hand_x_bare"] = h / bare;
  state.counters["same_frames"] = same ? 1 : 0;
  if (!inside) {
    const double exp = kestro::bench::median(exps);
    const double exp_bare = kestro::bench::median(exp_bares);
    state.counters["exp_built"] = exp;
    state.counters["exp_bare"] = exp_bare;
    state.counters["exp_x_bare"] = exp / exp_bare;
    state.counters["exp_floor_x_bare"] = kestro::bench::median(exp_floors) / exp_bare;
  }
}
BENCHMARK(BM_Overlay)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
