/*
 * Carries out the updater calls. check reads the first usable feed, compares its version with the
 * running one, and records a pending update under a fresh id; download and install then name that
 * id. Settings are assembled per call from the session's updater settings, filled from the check
 * settings, the built-in key and the running program's path. Pending updates live in
 * session.updates.found behind its lock, and session.updates.work serialises the download and
 * install calls of a session. The package's signature is checked after download and again right
 * before it replaces the program file.
 */
#include "system/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <utility>

#include "ipc/command.hpp"
#include "ipc/reply.hpp"
#include "kestro/engine/update.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/net/http.hpp"
#include "kestro/net/signature.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "session/session.hpp"
#include "system/build_info.hpp"
#include "system/system_errors.hpp"
#include "system/update_commands.hpp"

namespace kestrova::system {
namespace {

namespace update = kestro::engine::update;

constexpr std::string_view CHECK = "plugin:updater|check";
constexpr std::string_view DOWNLOAD = "plugin:updater|download";
constexpr std::string_view INSTALL = "plugin:updater|install";
constexpr std::string_view DOWNLOAD_AND_INSTALL = "plugin:updater|download_and_install";

// The answer of "check" when a newer version is found.
struct UpdateMetadata {
  // Taken from found->next_id when the update is recorded; the front end passes it back as "id".
  std::uint32_t id = 0;
  std::string current_version;
  std::string version;
  std::string date;
  std::string body;

  static constexpr std::string_view json_name = "UpdateMetadata";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using M = UpdateMetadata;
    return std::tuple{required("id", &M::id), required("currentVersion", &M::current_version),
                      required("version", &M::version), required("date", &M::date),
                      required("body", &M::body)};
  }
};

using session::PendingUpdate;

// The session's updater settings with every empty one filled in.
UpdaterSettings settings(AppSession& session) {
  // Copied under the lock so the rest of the fill-in runs on a private snapshot.
  UpdaterSettings s = *session.updates.updater.lock_ignoring_poison();
  const update::CheckSettings check = update_check_settings(session);
  // Only the first entry is tested: an empty first feed means no updater feeds were set, and the
  // whole list is taken from the check settings.
  if (s.feeds[0].empty()) s.feeds = check.feeds;
  if (!s.ca_file) s.ca_file = check.ca_file;
  if (s.public_key.empty()) s.public_key = std::string(build_info::UPDATER_PUBLIC_KEY);
  // The program to replace is the file named by APPIMAGE when that is set and non-empty; otherwise
  // it is the resolved target of /proc/self/exe.
  if (s.install_path.empty()) {
    if (auto image = kestro::sys::env_var("APPIMAGE"); image && !image->empty()) {
      s.install_path = *image;
    } else {
      std::error_code ec;
      // A failed read_symlink leaves install_path empty (ec absorbs the error), and install then
      // refuses with NoProgramFile.
      s.install_path = std::filesystem::read_symlink("/proc/self/exe", ec);
    }
  }
  return s;
}

std::string text_of(const kestro::json::Value* v) {
  // Missing keys and non-string values both read as empty text, so callers need only one emptiness
  // check.
  return v != nullptr ? std::string(v->as_str().value_or("")) : std::string();
}

// The first feed that gives a version, read as the update check reads it.
std::expected<kestro::json::Value, std::string> read_feed(const UpdaterSettings& s) {
  // Starts as the unreachable text so a list of only empty feeds still explains itself; each
  // failing feed overwrites it, so the error returned is the last feed's.
  std::string error = system_error_text(SystemError::FeedUnreachable);
  for (const std::string& feed : s.feeds) {
    if (feed.empty()) continue;
    kestro::net::HttpClient client;
    kestro::net::Request request;
    request.url = feed;
    request.timeout = s.feed_limit;
    request.ca_file = s.ca_file;
    // Caps the feed body at 10 << 20 = 10485760 bytes.
    request.max_body_bytes = 10u << 20;
    auto answer = client.send(request);
    if (!answer) {
      error = answer.error().to_string();
      continue;
    }
    auto document = kestro::json::parse(answer->body);
    if (!document) {
      error = system_error_text(SystemError::FeedNotJson, document.error().to_string());
      continue;
    }
    const std::string version = text_of(document->find("version"));
    // A version of only whitespace counts as missing, and the next feed is tried.
    if (kestro::json::trim(version).empty()) {
      error = system_error_text(SystemError::FeedHasNoVersion);
      continue;
    }
    return std::move(*document);
  }
  return std::unexpected(error);
}

Answer check(AppSession& session) {
  const UpdaterSettings s = settings(session);
  auto feed = read_feed(s);
  if (!feed) return ipc::answer_error(feed.error());
  std::string version(text_of(feed->find("version")));
  version = std::string(kestro::json::trim(version));
  while (version.starts_with('v')) version.erase(0, 1);
  // An equal or older feed version answers null; only a strictly newer one goes on.
  if (update::compare_versions(running_version(), version) >= 0) return ipc::answer_nothing();

  const kestro::json::Value* platform = nullptr;
  if (const kestro::json::Value* platforms = feed->find("platforms"))
    platform = platforms->find("linux-x86_64");
  auto p = std::make_shared<PendingUpdate>();
  p->version = version;
  p->url = text_of(platform != nullptr ? platform->find("url") : nullptr);
  p->signature = text_of(platform != nullptr ? platform->find("signature") : nullptr);
  // A newer version without both url and signature under linux-x86_64 is an error rather than a
  // null answer, and no id is spent.
  if (p->url.empty() || p->signature.empty()) {
    return ipc::answer_error(system_error_text(SystemError::NoSignedPackage));
  }
  UpdateMetadata meta;
  meta.current_version = std::string(running_version());
  meta.version = version;
  meta.date = text_of(feed->find("pub_date"));
  meta.body = text_of(feed->find("notes"));
  {
    auto found = session.updates.found.lock_ignoring_poison();
    // The id is taken and the entry stored under one lock, so concurrent checks get distinct ids;
    // a repeated check adds a new entry instead of replacing an old one.
    meta.id = found->next_id++;
    found->pending[meta.id] = std::move(p);
  }
  return ipc::answer_value(meta);
}

std::expected<std::shared_ptr<PendingUpdate>, std::string> find_pending(AppSession& session,
                                                                        const ipc::CallArgs& args) {
  // A null id counts as none given.
  auto number = args.u32("id", ipc::CallArgs::Null::IsMissing);
  if (!number) return std::unexpected(std::move(number.error()));
  auto found = session.updates.found.lock_ignoring_poison();
  // The shared_ptr is copied out, so the entry stays alive for this call after the lock is
  // released.
  const auto it = found->pending.find(*number);
  if (it == found->pending.end()) return system_refusal(SystemError::UpdateNotKnown);
  return it->second;
}

std::expected<kestro::net::MinisignKey, std::string> signing_key(const UpdaterSettings& s) {
  if (s.public_key.empty()) return system_refusal(SystemError::NoSigningKey);
  return kestro::net::parse_minisign_key(s.public_key);
}

// Downloads the package into a private folder and keeps it only when its signature holds.
std::expected<void, std::string> download(AppSession& session, PendingUpdate& p) {
  const UpdaterSettings s = settings(session);
  auto key = signing_key(s);
  if (!key) return std::unexpected(key.error());
  // Each download gets a fresh folder; while dir is still local, any early return deletes it
  // together with the partial package.
  auto dir = kestro::sys::TempDir::create({}, "kestrova-update-");
  if (!dir) return system_refusal(SystemError::DownloadFailed, kestro::sys::error_text(dir.error()));
  const auto path = dir->path() / "package";
  // O_EXCL refuses an existing file, and mode 0600 keeps the package readable only by this user
  // while it is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return system_refusal(SystemError::DownloadFailed,
                          kestro::sys::errno_text(errno));
  }
  bool write_failed = false;
  kestro::net::Request request;
  request.url = p.url;
  request.timeout = s.download_limit;
  request.ca_file = s.ca_file;
  request.max_body_bytes = s.max_package_bytes;
  // Writes each body chunk to disk, looping on partial writes and retrying on EINTR; a zero or
  // failed write sets write_failed and returns false.
  request.on_body = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        write_failed = true;
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  kestro::net::HttpClient client;
  auto answer = client.send(request);
  // fsync and close run before the HTTP result is looked at, so the descriptor is closed on every
  // path and disk errors are reported ahead of network errors.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (write_failed || !synced)
    return system_refusal(SystemError::DiskRefusedDownload);
  if (!answer) return system_refusal(SystemError::DownloadFailed, answer.error().to_string());
  // Verification reads the file back from disk, so it covers exactly the bytes that install later
  // copies.
  if (auto verified = kestro::net::verify_minisign_file(*key, path, p.signature); !verified) {
    return std::unexpected(std::move(verified.error()));  // the folder and the package go with `dir`
  }
  // Takes the lock because install reads p.package under it; moving dir into p keeps the folder
  // alive after this function returns.
  auto found = session.updates.found.lock_ignoring_poison();
  p.dir = std::move(*dir);
  p.package = path;
  return {};
}

std::expected<void, std::string> install(AppSession& session, PendingUpdate& p) {
  const UpdaterSettings s = settings(session);
  std::filesystem::path package;
  {
    // Only the path is read under the lock; verifying and copying run without it.
    auto found = session.updates.found.lock_ignoring_poison();
    package = p.package;
  }
  if (package.empty()) return system_refusal(SystemError::NotDownloaded);
  auto key = signing_key(s);
  if (!key) return std::unexpected(key.error());
  // Checked again right before it counts: nothing unverified ever replaces the program.
  if (auto verified = kestro::net::verify_minisign_file(*key, package, p.signature); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  if (s.install_path.empty())
    return system_refusal(SystemError::NoProgramFile);
  // Reads the whole package into memory and writes it to install_path through write_file_atomic
  // with mode 0755.
  auto bytes = kestro::sys::read_file(package);
  if (!bytes)
    return system_refusal(SystemError::InstallFailed, kestro::sys::error_text(bytes.error()));
  if (auto written = kestro::sys::write_file_atomic(s.install_path, *bytes, 0755); !written) {
    return system_refusal(SystemError::InstallFailed, kestro::sys::error_text(written.error()));
  }
  return {};
}

Answer run(AppSession& session, std::string_view call, const ipc::CallArgs& args) {
  // check needs no id and runs without the work lock; every other call first resolves its id.
  if (call == CHECK) return check(session);
  auto p = find_pending(session, args);
  if (!p) return ipc::answer_error(p.error());
  // Held across both steps, so download_and_install installs the package it just downloaded, with
  // no other download or install for this session in between.
  std::lock_guard work(session.updates.work);
  // download_and_install enters both branches; a download failure returns before the install is
  // tried.
  if (call == DOWNLOAD || call == DOWNLOAD_AND_INSTALL) {
    if (auto done = download(session, **p); !done) return ipc::answer_error(done.error());
  }
  if (call == INSTALL || call == DOWNLOAD_AND_INSTALL) {
    if (auto done = install(session, **p); !done) return ipc::answer_error(done.error());
  }
  return ipc::answer_nothing();
}

}  // namespace

void set_updater_settings(AppSession& session, UpdaterSettings next) {
  *session.updates.updater.lock_ignoring_poison() = std::move(next);
}

bool is_updater_call(std::string_view name) {
  return name == CHECK || name == DOWNLOAD || name == INSTALL || name == DOWNLOAD_AND_INSTALL;
}

static std::string updater_call_failed(std::string_view call, std::string_view what) {
  return system_error_text(SystemError::UpdaterCallFailed, call, what);
}

bool updater_call(AppSession& session, std::string_view name, std::string args_json, ipc::Reply& reply) {
  std::string_view call;
  // Maps name to one of the constants, so the deferred lambda captures a view of a static literal
  // rather than of the caller's name.
  for (std::string_view known : {CHECK, DOWNLOAD, INSTALL, DOWNLOAD_AND_INSTALL}) {
    if (name == known) call = known;
  }
  if (call.empty()) return false;
  // Hands the parsed arguments to run on the blocking pool, with updater_call_failed supplying the
  // failure text for this call; the reply is moved into the dispatch.
  dispatch_call(
      {call, ipc::OffTableCall::Where::Pool, &updater_call_failed}, std::move(args_json),
      [&session, call](const ipc::CallArgs& args) { return run(session, call, args); }, std::move(reply));
  return true;
}

}  // namespace kestrova::system
