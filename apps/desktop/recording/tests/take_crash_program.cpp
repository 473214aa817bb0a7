// The program as far as a quick take goes, for the test that kills it in the middle of one: the session
// that start-up prepares from $KESTROVA_HOME, the real capture engine, and a quick take started through the
// dispatcher. Prints the answer on a line of its own ("answer: ok " or "answer: error ", then the answer's
// JSON; log lines go to the same output) and waits to be killed.
//   kestrova_take_crash_program RENDER_NODE
// RENDER_NODE is the path whose presence means VAAPI (a missing one: the software encoder).

#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>

#include "ipc/dispatcher.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"
#include "recording/capture_engine.hpp"
#include "root/startup.hpp"
#include "session/capture_services.hpp"
#include "session/session.hpp"

int main(int argc, char** argv) {
  using namespace kestrova::recording;
  if (argc != 2) return 2;
  // As the program's own start does.
  kestro::sys::withhold_secret_env();
  kestro::sys::ignore_sigpipe_process_wide();
  kestrova::session::AppSession& session =
      kestrova::session::register_session(kestrova::root::prepare_session());

  kestro::capture::RecordOptions options;
  options.render_node = argv[1];
  session.services.capture.take_engine = [options] {
    return std::make_shared<kestrova::recording::CaptureEngine>(options);
  };
  // No live preview: the take is the only capture.
  session.services.studio.restart_preview =
      [](kestrova::session::AppSession&) -> std::expected<void, std::string> { return {}; };

  std::promise<kestrova::ipc::Answer> answered;
  kestrova::ipc::invoke(session, "start_recording", R"({"quick":true,"longEdge":1280,"fps":30})",
         [&answered](kestrova::ipc::Answer answer) { answered.set_value(std::move(answer)); });
  const kestrova::ipc::Answer answer = answered.get_future().get();
  std::printf("answer: %s %s\n", answer.ok ? "ok" : "error", answer.body.c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
