/*
 * Sets the default publish hook. It puts the live bubble into PublishOptions and passes every
 * other argument unchanged to publish_prepared.
 */
#include "session/stream_services.hpp"

#include "kestro/capture/publish.hpp"

namespace kestrova::session {

StreamServices default_stream_services() {
  StreamServices services;
  services.publish = [](const std::string& address, const kestro::protocol::RecordRequest& request,
                        const kestro::sys::CancelToken& stop, const kestro::sys::ReadySignal& live,
                        kestro::capture::publish::LiveFigures& figures,
                        const std::shared_ptr<const kestro::capture::overlay::LiveBubble>& bubble) {
    // Only the bubble is set here; every other option keeps its default.
    kestro::capture::publish::PublishOptions options;
    options.bubble = bubble;
    return kestro::capture::publish::publish_prepared(address, request, stop, live, figures, options);
  };
  return services;
}

}  // namespace kestrova::session
