#include "logging.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace kestrova::window {

void install_log_subscriber() {
  if (spdlog::get("kestrova")) return;
  std::shared_ptr<spdlog::logger> logger;
  try {
    logger = spdlog::stdout_color_mt("kestrova");
  } catch (const spdlog::spdlog_ex&) {
    return;  // one is installed already
  }
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  // Names that do not parse are skipped by spdlog, which leaves "info" in place.
  spdlog::cfg::load_env_levels();
}

}  // namespace kestrova::window
