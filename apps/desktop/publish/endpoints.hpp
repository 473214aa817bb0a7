#pragma once
// Where the publishing uploads go: the services' own hosts by default. The settings' hosts file
// (publish/hosts.hpp) points them at other hosts and a CA of their own; tests of the uploads pass their own
// endpoints, with a shorter wait for X's processing.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::publish {

struct PublishEndpoints {
  std::string x_upload = "https://upload.twitter.com";  // + "/1.1/media/upload.json"
  std::string x_post = "https://api.x.com";             // + "/2/tweets"
  std::string x_link = "https://x.com";                 // + "/i/web/status/{id}"
  std::string google_token = "https://oauth2.googleapis.com";  // + "/token"
  std::string youtube_upload = "https://www.googleapis.com";   // + "/upload/youtube/v3/videos?…"
  std::string youtube_link = "https://youtu.be";               // + "/{id}"
  // X's processing: the pause between STATUS requests and the longest wait.
  std::chrono::milliseconds status_pause{2000};
  std::chrono::milliseconds status_limit{60000};
  // Trust this CA file instead of the system's store.
  std::optional<std::filesystem::path> ca_file;
};

}  // namespace kestrova::publish
