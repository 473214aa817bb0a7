#pragma once
// The preview still commands: "save_preview_still" makes a still of what the live preview shows (the way the
// studio presents it) into `preview-snapshot.jpg` of the settings folder and records the attempt in
// `preview-snapshot.json`; "copy_still_image" and "reveal_still" hand that file to the clipboard and the file
// browser.
//
// Threads: the command thread. The preview slot is held only while the frames are copied; decoding, painting
// and encoding run without a lock.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "kestro/picture/picture.hpp"

namespace kestrova::preview {

using kestro::picture::JpegData;

// The still of the running preview: an error sentence, no picture (no preview or no frame yet), or the JPEG.
// `fit` is the presentation fit of the external preview's status file, used while the UI has set none.
std::expected<std::optional<JpegData>, std::string> preview_snapshot_still(AppSession& session,
                                                                           std::string_view fit);

// "save_preview_still": the path of `preview-snapshot.jpg` (not resolved). Errors: the still's sentence,
// "No picture yet", the file system's text.
std::expected<std::string, std::string> save_preview_still(AppSession& session);

// "copy_still_image" and "reveal_still": the path is trimmed; only the preview snapshot is accepted.
std::expected<void, std::string> copy_still_image(std::string_view path);
std::expected<void, std::string> reveal_still(std::string_view path);

}  // namespace kestrova::preview
