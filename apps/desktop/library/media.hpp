#pragma once
// Facts about take files that the editor, the exports and the media server share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::library {

// True when the final component of `path` has an extension that, lower-cased in ASCII, is one of
// "mp4", "mov", "m4v", "mkv" or "webm". A name without an extension (".mp4" alone is a hidden name,
// not an extension) and an extension that is not valid UTF-8 give false. Reads nothing from the disk.
bool media_extension_ok(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------------------
// A take's length and whether it has sound, found without decoding it. Nothing here reports an error: every
// failure is an absent length or the answer false. Blocking (file reads, ffprobe and ffmpeg runs).

// The box walks go no deeper than this many nested containers; a box beyond it is not found.
inline constexpr int MAX_BOX_DEPTH = 8;
// The largest movie header body the walk reads.
inline constexpr std::uint64_t MAX_MVHD_BODY = 256;

// The length in ms of a movie header box's body: version 0 (timescale at 12, 32-bit duration at 16) or 1
// (timescale at 20, 64-bit duration at 24); none for a short body, another version or a timescale of 0. The
// product saturates; 0 is answered as 0.
std::optional<std::uint64_t> mvhd_duration_ms(std::span<const std::uint8_t> body);

// Walks the MP4/QuickTime boxes of [start, end) of the open file `fd` (read with pread) and answers the
// length of the first movie header met, inside "moov" boxes.
std::optional<std::uint64_t> scan_mp4_duration_reader(int fd, std::uint64_t start, std::uint64_t end);

// True when a sound handler ("hdlr" of type "soun") lies in [start, end), looked for inside "moov", "trak" and
// "mdia" boxes only.
bool mp4_has_audio_reader(int fd, std::uint64_t start, std::uint64_t end);

// The length in ms: the box walk, else ffprobe's format duration, else the "Duration:" of ffmpeg's report.
// None when it cannot be found or is 0, and at once, without opening anything, for a path that is not a
// regular file (a FIFO would hold the caller for ever). ffprobe and ffmpeg get the path made absolute.
std::optional<std::uint64_t> media_duration_ms(const std::filesystem::path& path);

// True when the file has a sound stream: the box walk, else (for a media extension) ffprobe. Remembered per
// path text with the file's modification time and size, so an unchanged file is probed once per process.
// False without probing for a path that is not a regular file.
bool media_has_audio(const std::filesystem::path& path);

// The sentence for a take whose file cannot be read as media (no length can be read from it): the capture
// failed, and the file is kept under its name. The stop of a take answers it, and the review of such a take.
std::string unplayable_take_sentence(const std::filesystem::path& take);

// The parsing of ffmpeg's "Duration:" report and of ffprobe's seconds, apart for their tests.
std::optional<std::uint64_t> ffmpeg_report_duration_ms(std::string_view report);
// Seconds as ffprobe prints them: none when the text is not a number; 0 stays 0 (no length).
std::optional<std::uint64_t> ffprobe_seconds_ms(std::string_view text);

}  // namespace kestrova::library
