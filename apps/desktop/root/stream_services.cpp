#include "session/stream_services.hpp"

#include "kestro/capture/publish.hpp"

namespace kestrova::session {

StreamServices default_stream_services() {
  StreamServices services;
  services.publish = [](const std::string& address, const kestro::protocol::RecordRequest& request,
                        const kestro::sys::CancelToken& stop, const kestro::sys::ReadySignal& live,
                        kestro::capture::publish::LiveFigures& figures) {
    return kestro::capture::publish::publish_prepared(address, request, stop, live, figures);
  };
  return services;
}

}  // namespace kestrova::session
