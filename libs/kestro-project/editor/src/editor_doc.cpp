// The editor's document and undo history files, and the per-take lock map.

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::project {

namespace {

// Pretty text of a record, written over the file in one atomic replace.
template <class T>
std::expected<void, std::string> write_record(const std::filesystem::path& file, const T& record) {
  auto text = kestro::json::to_file_text(record);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = kestro::sys::write_file_atomic(file, *text); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

}  // namespace

std::filesystem::path editor_doc_path(const std::filesystem::path& take) {
  return take_side_path(take, ".editor.json");
}

std::filesystem::path edit_undo_path(const std::filesystem::path& take) {
  return take_side_path(take, ".edit-undo.json");
}

EditorDoc read_doc(const std::filesystem::path& take) {
  const auto text = kestro::sys::read_file(editor_doc_path(take));
  if (!text) return {};
  auto doc = kestro::json::from_str<EditorDoc>(*text);
  return doc ? std::move(*doc) : EditorDoc{};
}

std::expected<EditorDoc, std::string> read_doc_for_update(const std::filesystem::path& take) {
  const std::filesystem::path file = editor_doc_path(take);
  const auto text = kestro::sys::read_file(file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return EditorDoc{};
    return std::unexpected(kestro::sys::error_text(text.error()));
  }
  if (auto doc = kestro::json::from_str<EditorDoc>(*text)) return std::move(*doc);
  // The file is about to be replaced by a fresh document: its project, hidden tracks and trash stay
  // recoverable beside it.
  if (auto kept = kestro::sys::keep_damaged(file, *text); !kept) {
    return std::unexpected(kestro::sys::error_text(kept.error()));
  }
  return EditorDoc{};
}

std::expected<void, std::string> write_doc(const std::filesystem::path& take, const EditorDoc& doc) {
  return write_record(editor_doc_path(take), doc);
}

std::vector<UndoSnap> read_undo(const std::filesystem::path& take) {
  const auto text = kestro::sys::read_file(edit_undo_path(take));
  if (!text) return {};
  auto snaps = kestro::json::from_str<std::vector<UndoSnap>>(*text);
  return snaps ? std::move(*snaps) : std::vector<UndoSnap>{};
}

std::expected<std::vector<UndoSnap>, std::string> read_undo_for_update(const std::filesystem::path& take) {
  const std::filesystem::path file = edit_undo_path(take);
  const auto text = kestro::sys::read_file(file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::vector<UndoSnap>{};
    return std::unexpected(kestro::sys::error_text(text.error()));
  }
  if (auto snaps = kestro::json::from_str<std::vector<UndoSnap>>(*text)) return std::move(*snaps);
  // The history is about to be replaced: the steps it held stay recoverable beside it.
  if (auto kept = kestro::sys::keep_damaged(file, *text); !kept) {
    return std::unexpected(kestro::sys::error_text(kept.error()));
  }
  return std::vector<UndoSnap>{};
}

std::expected<void, std::string> write_undo(const std::filesystem::path& take,
                                            const std::vector<UndoSnap>& snaps) {
  return write_record(edit_undo_path(take), snaps);
}

std::expected<void, std::string> save_all(const std::filesystem::path& take, const Timeline& timeline,
                                          const EditorDoc& doc) {
  EditorDoc copy = doc;
  copy.timeline = timeline;
  return write_doc(take, copy);
}

std::expected<std::size_t, std::string> remember(const std::filesystem::path& take, const Timeline& timeline,
                                          const EditorDoc& doc) {
  auto read = read_undo_for_update(take);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<UndoSnap> snaps = std::move(*read);
  const bool full = snaps.size() >= UNDO_LIMIT;
  snaps.push_back(UndoSnap{.timeline = timeline, .editor = doc});
  if (full) snaps.erase(snaps.begin());
  if (auto written = write_undo(take, snaps); !written) return std::unexpected(std::move(written.error()));
  return snaps.size();
}

std::shared_ptr<std::mutex> take_gate(const std::filesystem::path& take) {
  // Up to this many entries the map keeps every lock it ever made.
  constexpr std::size_t kPruneAbove = 64;
  static std::mutex map_lock;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> gates;

  std::error_code ec;
  std::filesystem::path key_path = std::filesystem::canonical(take, ec);
  if (ec) key_path = take;
  std::string key = kestro::json::from_utf8_lossy(key_path.native());

  const std::lock_guard guard(map_lock);
  if (gates.size() > kPruneAbove) {
    // An entry only the map holds is in nobody's use: a caller that locks it later gets a fresh one.
    std::erase_if(gates, [](const auto& entry) { return entry.second.use_count() == 1; });
  }
  auto& gate = gates[std::move(key)];
  if (!gate) gate = std::make_shared<std::mutex>();
  return gate;
}

}  // namespace kestro::project
