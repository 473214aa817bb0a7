/*
 * Probes take files for three answers: whether the name has a media extension, how long the media
 * runs, and whether it holds audio. Duration is found first by walking the file's MP4 boxes down
 * to moov/mvhd. Next comes ffprobe's format duration, and last the "Duration:" line of ffmpeg's
 * report. Audio is found by walking moov/trak/mdia for a sound handler, then by asking ffprobe for
 * audio streams when the name has a media extension. Audio answers are kept in a process-wide map
 * keyed by path text and checked against the file's mtime and size. The map's lock is held only to
 * look up and store, never while probing, so two callers can probe the same file and the later
 * store stays.
 */
#include "library/media.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kestro/json/text.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestrova::library {
namespace {

// Compared against the lowercased extension. None is longer than four characters, so the size
// check below never turns one away.
constexpr std::array<std::string_view, 5> kMediaExtensions = {"mp4", "mov", "m4v", "mkv", "webm"};

// The final component of a path written as text: trailing separators and "." components are not
// names, so "dir/a.mp4/" and "dir/a.mp4/." both end in "a.mp4".
std::string_view final_component(std::string_view text) {
  // Strips trailing slashes and "/." repeatedly: "a.mp4/./" becomes "a.mp4/." and then "a.mp4".
  for (;;) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    // A bare "." (or "./") has no name and answers empty. So does "/", which strips to empty.
    if (text == ".") return {};
    if (text.ends_with("/.")) {
      text.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = text.rfind('/');
  // Text with no slash is a name on its own.
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

bool media_extension_ok(const std::filesystem::path& path) {
  const std::string_view name = final_component(path.native());
  if (name.empty() || name == "..") return false;
  // The last dot decides, so "a.tar.mp4" has the extension "mp4".
  const auto dot = name.rfind('.');
  // No dot, or only a leading one (a hidden file's name): no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  // Longer extensions cannot match any accepted one, so they are refused before they are copied.
  if (extension.size() > 4) return false;
  // Lowercases ASCII only, so "MP4" matches "mp4".
  std::string lowered(extension);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Every accepted extension is ASCII, so bytes that are not valid UTF-8 can never match.
  for (const std::string_view accepted : kMediaExtensions) {
    if (lowered == accepted) return true;
  }
  return false;
}

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Reads exactly `size` bytes at `offset`, looping over short preads.
bool read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    // The offset of each read must fit off_t. Otherwise the read fails instead of wrapping.
    if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // An end of file before `size` bytes have been read counts as a failure, so a truncated box
    // never yields a value.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads big-endian integers, as box fields are stored.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) {
  return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

// One box header of a walk: where its body starts and where the box ends.
struct BoxHead {
  std::array<char, 4> type{};
  // Where the box's body starts: pos plus header.
  std::uint64_t body = 0;
  // pos plus length. A box at pos 100 with size 40 has body 108 and end 140.
  std::uint64_t end = 0;
  // Length of the whole box, header included.
  std::uint64_t length = 0;
  // 8 bytes, or 16 when a 64-bit length follows the type.
  std::uint64_t header = 0;
};

// The box at `pos` of [.., end); none ends the walk (a read failure, a box shorter than its header, or one
// running past the range).
std::optional<BoxHead> box_at(int fd, std::uint64_t pos, std::uint64_t end) {
  std::uint8_t raw[8];
  if (!read_at(fd, pos, raw, sizeof raw)) return std::nullopt;
  BoxHead box;
  std::copy(raw + 4, raw + 8, box.type.begin());
  const std::uint32_t size = be32(raw);
  box.header = 8;
  // A size of 0 means the box runs to the end of the range.
  if (size == 0) {
    box.length = end > pos ? end - pos : 0;
  } else if (size == 1) {
    std::uint8_t large[8];
    if (!read_at(fd, pos + 8, large, sizeof large)) return std::nullopt;
    box.length = be64(large);
    box.header = 16;
  } else {
    box.length = size;
  }
  // A box of size 4 cannot even hold its 8-byte header, so the walk ends.
  if (box.length < box.header) return std::nullopt;
  // Saturates instead of wrapping. A saturated end is always past the range and is refused on the
  // next line.
  box.end = pos > U64_MAX - box.length ? U64_MAX : pos + box.length;
  if (box.end > end) return std::nullopt;
  box.body = pos + box.header;
  return box;
}

bool is_type(const BoxHead& box, std::string_view type) {
  return std::string_view(box.type.data(), 4) == type;
}

// Walks sibling boxes in [start, end) and descends only into moov. The first mvhd found decides
// the answer, whatever it holds.
std::optional<std::uint64_t> walk_duration(int fd, std::uint64_t start, std::uint64_t end, int depth) {
  if (depth > MAX_BOX_DEPTH) return std::nullopt;
  std::uint64_t pos = start;
  // Stops when fewer than 8 bytes, too few for a header, remain.
  while (pos <= end && end - pos >= 8) {
    const auto box = box_at(fd, pos, end);
    if (!box) return std::nullopt;
    if (is_type(*box, "moov")) {
      // A moov without an mvhd lets the walk go on past it.
      if (auto found = walk_duration(fd, box->body, box->end, depth + 1)) return found;
    } else if (is_type(*box, "mvhd")) {
      const std::uint64_t size = box->length - box->header;
      // Caps the body allocation at MAX_MVHD_BODY.
      if (size > MAX_MVHD_BODY) return std::nullopt;
      std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
      if (!read_at(fd, box->body, body.data(), body.size())) return std::nullopt;
      return mvhd_duration_ms(body);
    }
    pos = box->end;
  }
  return std::nullopt;
}

// Descends through moov, trak and mdia. It answers true at the first hdlr whose handler type is
// "soun".
bool walk_audio(int fd, std::uint64_t start, std::uint64_t end, int depth) {
  if (depth > MAX_BOX_DEPTH) return false;
  std::uint64_t pos = start;
  while (pos <= end && end - pos >= 8) {
    const auto box = box_at(fd, pos, end);
    if (!box) return false;
    if (is_type(*box, "moov") || is_type(*box, "trak") || is_type(*box, "mdia")) {
      if (walk_audio(fd, box->body, box->end, depth + 1)) return true;
    } else if (is_type(*box, "hdlr")) {
      std::uint8_t head[12];
      // The hdlr body holds 4 bytes of version and flags, 4 bytes pre_defined, and the handler
      // type at bytes 8 to 11. An unreadable or non-sound handler lets the walk go on.
      if (read_at(fd, box->body, head, sizeof head) && std::string_view(reinterpret_cast<char*>(head) + 8, 4) == "soun")
        return true;
    }
    pos = box->end;
  }
  return false;
}

bool regular_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file opened for the walks, with its size; none when it is not (or no longer) a regular file (a FIFO
// swapped in after the check cannot hold the open).
struct OpenFile {
  kestro::sys::UniqueFd fd;
  std::uint64_t size = 0;
};

// The size comes from fstat on the descriptor that was opened, so it describes the file actually
// read.
std::optional<OpenFile> open_take(const fs::path& path) {
  auto opened = kestro::sys::open_regular(path, kestro::sys::FinalLink::Follow);
  if (!opened) return std::nullopt;
  struct stat st{};
  if (::fstat(opened->get(), &st) != 0) return std::nullopt;
  return OpenFile{std::move(*opened), static_cast<std::uint64_t>(st.st_size)};
}

struct Ran {
  kestro::sys::ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a program to its end with standard input closed and both outputs captured; none when it cannot start.
std::optional<Ran> run_to_end(std::string program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::nullopt;
  Ran ran;
  ran.status = child->wait();
  ran.out = child->take_out();
  ran.err = child->take_err();
  return ran;
}

// When the absolute path cannot be formed, the path is passed on as given.
std::string absolute_text(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path.string() : absolute.string();
}

// Trims ASCII whitespace. Text that is all blank answers empty.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A run of decimal digits, optionally after one "+", that fits in 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // "+" alone leaves nothing and answers none. from_chars rejects "-5" and values past 64 bits.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Answers a * factor + add, or none when either step overflows.
std::optional<std::uint64_t> checked_mul_add(std::uint64_t a, std::uint64_t factor, std::uint64_t add) {
  std::uint64_t product = 0;
  std::uint64_t sum = 0;
  if (__builtin_mul_overflow(a, factor, &product) || __builtin_add_overflow(product, add, &sum)) return std::nullopt;
  return sum;
}

// The modification time and size of a file. A change to either makes the memo miss.
struct AudioStamp {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  std::uint64_t size = 0;
  bool operator==(const AudioStamp&) const = default;
};

}  // namespace

namespace audio_memo {
struct Entry {
  AudioStamp stamp;
  bool audio = false;
};
// Every probed path text with the stamp of its file and the answer. Never emptied.
std::mutex& memo_lock() {
  static std::mutex lock;
  return lock;
}
// std::less<> lets lookups use other string types without building a std::string.
std::map<std::string, Entry, std::less<>>& MEMO() {
  static std::map<std::string, Entry, std::less<>> memo;
  return memo;
}
}  // namespace audio_memo

// Version 1 keeps the 32-bit timescale at byte 20 and a 64-bit duration at 24. Version 0 keeps the
// timescale at 12 and a 32-bit duration at 16. With timescale 600 and duration 900, the answer is
// 900000 / 600 = 1500 ms.
std::optional<std::uint64_t> mvhd_duration_ms(std::span<const std::uint8_t> body) {
  if (body.empty()) return std::nullopt;
  std::uint64_t timescale = 0;
  std::uint64_t duration = 0;
  if (body[0] == 1) {
    if (body.size() < 32) return std::nullopt;
    timescale = be32(body.data() + 20);
    duration = be64(body.data() + 24);
  } else if (body[0] == 0) {
    if (body.size() < 20) return std::nullopt;
    timescale = be32(body.data() + 12);
    duration = be32(body.data() + 16);
  } else {
    return std::nullopt;
  }
  // A timescale of zero would divide by zero, so it answers none.
  if (timescale == 0) return std::nullopt;
  std::uint64_t scaled = 0;
  // On overflow the product saturates, and the answer becomes U64_MAX / timescale.
  if (__builtin_mul_overflow(duration, std::uint64_t{1000}, &scaled)) scaled = U64_MAX;
  return scaled / timescale;
}

std::optional<std::uint64_t> scan_mp4_duration_reader(int fd, std::uint64_t start, std::uint64_t end) {
  return walk_duration(fd, start, end, 0);
}

bool mp4_has_audio_reader(int fd, std::uint64_t start, std::uint64_t end) {
  return walk_audio(fd, start, end, 0);
}

std::string unplayable_take_sentence(const fs::path& take) {
  // Names only the file's name (lossily decoded), not its folder.
  return kestro::protocol::EngineError::capture_failed(
             fmt::format("Linux recording file cannot be read as media. It is kept as {}",
                         kestro::json::from_utf8_lossy(take.filename().native())))
      .to_string();
}

std::optional<std::uint64_t> ffprobe_seconds_ms(std::string_view text) {
  text = trim(text);
  // from_chars does not take a leading '+', so one is stripped. "++1" and "+-1" are refused.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Anything after the number, as in "1.5s" or "N/A", answers none.
  if (end != text.data() + text.size()) return std::nullopt;
  // Out of range, the parsed value is not usable, so the exponent decides. "1e-400" gives 0,
  // "1e400" gives an infinity, and "-1e400" gives 0.
  if (ec == std::errc::result_out_of_range) {
    // Beyond a double: a negative exponent underflows to 0, a positive one overflows to an infinity.
    const auto e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
    seconds = tiny || text.starts_with('-') ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  const double ms = seconds * 1000.0;
  // NaN, zero and negative values answer 0. "2.5" gives 2500.
  if (std::isnan(ms) || ms <= 0) return 0;
  // 2^64 as a double. At or above it, the cast would be undefined, so the answer saturates.
  if (ms >= 18446744073709551616.0) return U64_MAX;
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> ffmpeg_report_duration_ms(std::string_view report) {
  constexpr std::string_view marker = "Duration:";
  const auto at = report.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  // Only the text after the first "Duration:" and before any later one is read.
  std::string_view text = report.substr(at + marker.size());
  if (const auto next = text.find(marker); next != std::string_view::npos) text = text.substr(0, next);
  text = trim(text);
  // "Duration: 00:01:02.50, start: 0" leaves "00:01:02.50": clock "00:01:02", fraction "50".
  if (const auto comma = text.find(','); comma != std::string_view::npos) text = text.substr(0, comma);
  text = trim(text);
  std::string_view clock = text;
  std::string_view fraction = "0";
  if (const auto dot = text.find('.'); dot != std::string_view::npos) {
    clock = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  std::array<std::uint64_t, 3> parts{};
  std::string_view rest = clock;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto colon = rest.find(':');
    // A clock with fewer than three colon-separated parts answers none.
    if (colon == std::string_view::npos && i + 1 < parts.size()) return std::nullopt;  // fewer than three
    const auto value = parse_u64(rest.substr(0, colon));
    if (!value) return std::nullopt;
    parts[i] = *value;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  std::uint64_t millis = 0;
  // Up to three characters of the fraction are taken and padded with zeros, so "5" becomes 500 ms
  // and "50" also becomes 500 ms. A character that is not a digit fails the parse.
  const std::string_view digits = kestro::json::take_chars(fraction, 3);
  if (!digits.empty()) {
    std::string padded(digits);
    while (kestro::json::char_count(padded) < 3) padded += '0';
    const auto value = parse_u64(padded);
    if (!value) return std::nullopt;
    millis = *value;
  }
  auto total = checked_mul_add(parts[0], 60, parts[1]);
  if (total) total = checked_mul_add(*total, 60, parts[2]);
  // (0*60 + 1)*60 + 2 = 62 s, and 62*1000 + 500 = 62500 ms.
  if (total) total = checked_mul_add(*total, 1000, millis);
  // A zero duration counts as unknown.
  if (!total || *total == 0) return std::nullopt;
  return total;
}

std::optional<std::uint64_t> media_duration_ms(const fs::path& path) {
  // Only regular files are probed, which keeps FIFOs and devices away from the box walk and the
  // tools.
  if (!regular_file(path)) return std::nullopt;
  if (const auto file = open_take(path)) {
    // A box walk that finds 0 falls through to ffprobe, the same as one that finds nothing.
    if (auto found = scan_mp4_duration_reader(file->fd.get(), 0, file->size); found && *found > 0) return found;
  }
  const std::string target = absolute_text(path);
  if (auto probe = run_to_end("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                          "default=nw=1:nk=1", target})) {
    if (probe->status.success() && kestro::json::is_valid_utf8(probe->out)) {
      if (auto ms = ffprobe_seconds_ms(probe->out)) {
        // ffprobe's zero answers none right away, without asking ffmpeg. Output that fails or does
        // not parse falls through to ffmpeg.
        if (*ms == 0) return std::nullopt;
        return ms;
      }
    }
  }
  // The report is read from standard error whatever the exit status. ffmpeg given only an input
  // prints it and then exits without a success.
  auto report = run_to_end(kestro::sys::ffmpeg_bin().native(), {"-hide_banner", "-i", target});
  if (!report) return std::nullopt;
  return ffmpeg_report_duration_ms(kestro::json::from_utf8_lossy(report->err));
}

bool media_has_audio(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Stamp and key are taken before the lock, from the same stat that checked the file.
  const AudioStamp stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_size)};
  const std::string key = path.native();
  {
    std::lock_guard lock(audio_memo::memo_lock());
    const auto& memo = audio_memo::MEMO();
    // A stored answer is used only when the file's stamp still matches.
    if (auto it = memo.find(key); it != memo.end() && it->second.stamp == stamp) return it->second.audio;
  }
  bool audio = false;
  if (const auto file = open_take(path)) audio = mp4_has_audio_reader(file->fd.get(), 0, file->size);
  // ffprobe is asked only when the box walk found no audio and the name has a media extension.
  if (!audio && media_extension_ok(path)) {
    if (auto probe = run_to_end("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                            "stream=codec_type", "-of", "csv=p=0", absolute_text(path)});
        probe && probe->status.success()) {
      const std::string text = kestro::json::from_utf8_lossy(probe->out);
      std::size_t pos = 0;
      // The output is split on whitespace and commas. Any piece equal to "audio", ignoring case,
      // counts.
      while (pos <= text.size() && !audio) {
        const auto stop = text.find_first_of(" \t\n\r\f\v,", pos);
        const std::string_view piece =
            std::string_view(text).substr(pos, stop == std::string::npos ? std::string::npos : stop - pos);
        audio = kestro::json::eq_ignore_ascii_case(piece, "audio");
        if (stop == std::string::npos) break;
        pos = stop + 1;
      }
    }
  }
  std::lock_guard lock(audio_memo::memo_lock());
  // Negative answers are stored too, so an unchanged file is not probed again.
  audio_memo::MEMO()[key] = {stamp, audio};
  return audio;
}

}  // namespace kestrova::library
