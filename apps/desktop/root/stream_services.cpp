#include "session/stream_services.hpp"

#include "kestro/capture/publish.hpp"

namespace kestrova::session {

StreamServices default_stream_services() {
  StreamServices services;
  services.publish = [](const std::string& address, const kestro::protocol::RecordRequest& request,
                        const StreamFlag& stop, const StreamFlag& live) {
    return kestro::capture::publish::publish_prepared(address, request, stop, live);
  };
  return services;
}

}  // namespace kestrova::session
