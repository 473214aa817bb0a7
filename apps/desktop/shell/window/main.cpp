// Kestrova's entry point: the log subscriber first, then the start-up sequence.

#include "app.hpp"
#include "logging.hpp"

int main(int argc, char** argv) {
  kestrova::shell::window::install_log_subscriber();
  return kestrova::shell::window::run(argc, argv);
}
