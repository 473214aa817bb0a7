#pragma once
// What every ffmpeg run of the export code shares: filter graphs handed over in private temporary files in the
// form this ffmpeg reads (probed once per process), the one sentence a failed run is reported by, path
// identity, and the guards that keep an exported file from sharing or inheriting its source take's motion side
// file.
//
// Threads: any. The filter form is probed once; concurrent first callers wait for that one probe.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestrova::editor {

// How this ffmpeg takes a filter graph.
enum class FilterFileKind : std::uint8_t {
  SlashOption,   // "-/vf FILE", "-/filter_complex FILE"
  ScriptOption,  // "-filter_script:v FILE", "-filter_complex_script FILE"
  Inline,        // "-vf GRAPH", "-filter_complex GRAPH"
};

namespace filter_script_id {
// The number of the next filter file of this process, from 1.
inline std::atomic<std::uint64_t> NEXT{1};
}  // namespace filter_script_id

// One temporary file holding a filter graph, "kestro-filter-{pid}-{n}.txt" in the system temporary folder,
// created exclusively (never through a link, mode 0600; a name that exists is passed over for the next
// number) and deleted when the object goes. Move-only; it must outlive the ffmpeg run that reads it.
class FilterScript {
 public:
  // Error: "could not write the filter graph: {system text}".
  static std::expected<FilterScript, std::string> create(std::string_view graph);
  FilterScript(FilterScript&& other) noexcept;
  FilterScript& operator=(FilterScript&& other) noexcept;
  FilterScript(const FilterScript&) = delete;
  FilterScript& operator=(const FilterScript&) = delete;
  ~FilterScript();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit FilterScript(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The process's filter form: probed by the first caller, the same answer ever after.
FilterFileKind filter_file_kind();
// The probe itself: "-/vf", then "-filter_script:v", on a private "kestro-filter-probe-{pid}.txt" holding
// "null"; Inline when that file cannot be written or neither option works.
FilterFileKind detect_filter_file_kind();
// One run of ffmpeg rendering one 16x16 frame through `option` `file`; true when it exits with status 0. Its
// output goes where this process's goes.
bool ffmpeg_reads_filter(std::string_view option, const std::filesystem::path& file);

// Appends the complex-graph option pair of the process's form to `args` and answers the script that holds the
// graph (none for Inline); on a write failure `args` is left without a filter option.
std::expected<std::optional<FilterScript>, std::string> add_complex_filter(std::vector<std::string>& args,
                                                                           std::string_view graph);
// Appends the simple video filter option pair of the process's form (the clip cutter's "-vf" family).
std::expected<std::optional<FilterScript>, std::string> add_video_filter(std::vector<std::string>& args,
                                                                         std::string_view chain);

// The sentence of a failed ffmpeg or ffprobe run: the line of its error output that says what went wrong
// (kestro::sys::ffmpeg_cause), else "ffmpeg failed".
std::string ffmpeg_line(std::string_view stderr_bytes);

// Whether two paths name the same file: equal component by component, else equal once both are made canonical
// (a path that cannot be resolved is the same as nothing).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses an output other than the source whose motion side file would be the source's.
std::expected<void, std::string> reject_shared_sidecar(const std::filesystem::path& source,
                                                       const std::filesystem::path& output);
// After a successful render: the guard, then an empty motion specification as the output's own motion side
// file (nothing written when the output is the source).
std::expected<void, std::string> seal_rendered_output(const std::filesystem::path& source,
                                                      const std::filesystem::path& output);

// A rendered output in the making (kestro::sys::PendingFile::for_output): ffmpeg writes to its path(), and
// finish_output puts the whole file in the output's place; dropped unfinished, it is removed and the output
// keeps the file it had. Errors: the system's text.
std::expected<kestro::sys::PendingFile, std::string> start_output(const std::filesystem::path& output);
std::expected<void, std::string> finish_output(kestro::sys::PendingFile& pending);

// After an ffmpeg run that ended with status 0: its last error line when the video it wrote does not read
// back (kestro::project::media_reads_back; ffmpeg ends with 0 when a full disk cut off the end of its file).
std::expected<void, std::string> wrote_whole(const std::filesystem::path& output, std::string_view errors);

// How an export's ffmpeg run ended: its status, and whether it was given up because the program quits.
struct RunEnd {
  kestro::sys::ExitStatus status;
  bool given_up = false;
};
// Waits for the run to end; once the program quits (its quit token is cancelled, app/quit.hpp), stops it
// instead: an interrupt at once, a kill a second later. `given_up` is set when the interrupt was sent.
RunEnd wait_unless_quitting(kestro::sys::Child& child);

// A path for a child's argument vector: made absolute, so that it never reads as an option or a protocol.
std::string child_path(const std::filesystem::path& path);

}  // namespace kestrova::editor
