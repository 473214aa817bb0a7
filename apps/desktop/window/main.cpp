// Kestrova's entry point: the log subscriber first, then the start-up sequence.

#include "app.hpp"
#include "kestro/sys/env.hpp"
#include "logging.hpp"
#include "root/startup.hpp"
#include "system/deep_link.hpp"

int main(int argc, char** argv) {
  // Credentials given through the environment leave it before any thread or child process starts: the
  // program reads them by name, and no child (ffmpeg, the web view's processes) inherits them.
  kestro::sys::withhold_secret_env();
  // A second launch with a sign-in link hands it to the running process and ends here.
  auto links = kestrova::system::hand_off_to_running_instance(argc, argv);
  if (!links) return 0;
  kestrova::window::install_log_subscriber();
  kestrova::root::keep_frame_memory();
  return kestrova::window::run(argc, argv, std::move(*links));
}
