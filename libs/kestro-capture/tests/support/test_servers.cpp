/*
 * Starts throwaway servers for tests that record: nginx with the RTMP module on two loopback
 * ports, Xvfb on a display number nobody holds, and PulseAudio with a null sink behind a private
 * socket. It also has spinning shell loops and an ffprobe reader that turns a file's streams into
 * a ProbedMedia. Each start spawns a child and then polls every kPoll until the server answers,
 * the child ends or the deadline passes. Errors come back as sentences that end with the tail of
 * the server's log. RecordingServers::start starts Xvfb and then PulseAudio.
 */
#include "test_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace kestro::testing {
namespace {

using Clock = std::chrono::steady_clock;
// One interval for every wait loop; a 10 s timeout allows about 500 checks.
constexpr std::chrono::milliseconds kPoll{20};

// lstat, so a stale socket or a dangling link still counts as present; any failure, a denied
// permission included, reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Keeps only the end, where the cause usually is: a 5000-character log gives characters 3000 to
// 4999.
std::string tail(std::string text, std::size_t n = 2000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

// A loopback port that was free a moment ago (0 when none could be had).
std::uint16_t free_port() {
  // Binding to port 0 lets the kernel choose a port. The socket is closed before returning, so
  // another process may take the port before nginx binds it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A completed connect means something listens on the port; a refused one gives false.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened gives an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// nginx with the RTMP module

RtmpServer::RtmpServer(kestro::sys::TempDir dir, kestro::sys::Child child, std::uint16_t port,
                       std::uint16_t control)
    : dir_(std::move(dir)), child_(std::move(child)), port_(port), control_port_(control) {}

std::string RtmpServer::url(const std::string& app) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app;
}

std::string RtmpServer::log() const {
  return tail(read_all(dir_.path() / "error.log"));
}

// Asks the rtmp_control location on the control port. With -f, curl exits non-zero on an HTTP
// error status, so a refused drop shows up as a failed status.
std::expected<void, std::string> RtmpServer::drop_publisher(const std::string& app, const std::string& name) const {
  kestro::sys::ProcessSpec spec;
  spec.program = "curl";
  spec.args = {"-sS", "-f", "http://127.0.0.1:" + std::to_string(control_port_) +
                                "/control/drop/publisher?app=" + app + "&name=" + name};
  auto result = kestro::sys::run(spec, std::chrono::seconds(10));
  if (!result) return std::unexpected("could not run curl: " + result.error().message());
  if (!result->status.success()) return std::unexpected("the drop was refused: " + tail(result->err));
  return {};
}

std::expected<RtmpServer, std::string> RtmpServer::start(std::chrono::milliseconds timeout) {
  // nginx must load the module from this fixed path. Without it the server cannot speak RTMP, so a
  // missing module ends the start before anything is spawned.
  const std::string module = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
  if (!exists(module)) return std::unexpected("the nginx RTMP module is not installed (" + module + ")");
  auto dir = kestro::sys::TempDir::create({}, "kestro-rtmp-");
  if (!dir) return std::unexpected("could not make the nginx folder: " + dir.error().message());
  const std::string d = dir->path().string();
  const std::uint16_t port = free_port();
  const std::uint16_t control = free_port();
  // The two calls may return the same port, because the first socket is already closed when the
  // second is made; equal ports are rejected.
  if (port == 0 || control == 0 || port == control) return std::unexpected(std::string("no free loopback port"));
  {
    // The block closes the stream, so the whole config is on disk before nginx reads it.
    std::ofstream conf(dir->path() / "nginx.conf");
    // With daemon and master process off, the spawned child is the server itself, so try_wait and
    // stop reach it. The temp paths point into the folder, so nginx writes nothing outside it.
    conf << "load_module " << module << ";\n"
         << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { server { listen 127.0.0.1:" << port << "; chunk_size 4096;\n"
         << "  application live { live on; record off; } } }\n"
         << "http { access_log off;\n"
         << "  client_body_temp_path " << d << "/body; proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi; uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server { listen 127.0.0.1:" << control << "; location /control { rtmp_control all; } } }\n";
  }
  kestro::sys::ProcessSpec spec;
  spec.program = "nginx";
  // -p and -e keep the prefix and the early error log in the folder, so errors from before the
  // config is parsed are in error.log too.
  spec.args = {"-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  spec.stop_grace = std::chrono::milliseconds(2000);
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::unexpected("could not start nginx: " + child.error().message());
  const auto deadline = Clock::now() + timeout;
  // Ready only when both ports accept. An exit of nginx is checked before the deadline, so a crash
  // is reported with its log and not as a timeout.
  while (!(accepts(port) && accepts(control))) {
    if (auto ended = child->try_wait()) {
      return std::unexpected("nginx ended (" + ended->describe() + "): " + tail(read_all(dir->path() / "error.log")));
    }
    if (Clock::now() >= deadline) return std::unexpected(std::string("nginx did not listen in time"));
    std::this_thread::sleep_for(kPoll);
  }
  // The folder moves into the server and so lasts as long as nginx.
  return RtmpServer(std::move(*dir), std::move(*child), port, control);
}

// ---------------------------------------------------------------------------------------------
// Xvfb

XvfbServer::XvfbServer(kestro::sys::Child child, int number)
    : child_(std::move(child)), number_(number), display_(":" + std::to_string(number)) {}

std::expected<XvfbServer, std::string> XvfbServer::start() {
  return start(Options{});
}

std::expected<XvfbServer, std::string> XvfbServer::start(const Options& options) {
  const auto deadline = Clock::now() + options.timeout;
  // Spread parallel test processes over the range so that they rarely try the same number.
  const int first = 100 + static_cast<int>(::getpid() % 600);
  std::string last_error = "no free display number";
  // At most 200 numbers, counting up from first. Since first is at most 699, n stays between 100
  // and 898.
  for (int attempt = 0; attempt < 200 && Clock::now() < deadline; ++attempt) {
    const int n = 100 + (first - 100 + attempt) % 800;
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    // A socket or lock file means another X server holds this number or left it behind.
    if (exists(socket) || exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;

    kestro::sys::ProcessSpec spec;
    spec.program = "Xvfb";
    spec.args = {":" + std::to_string(n), "-screen", "0",
                 std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                     std::to_string(options.depth),
                 "-nolisten", "tcp",
                 // A desktop's X server always has clients; without this, Xvfb resets and recompiles its
                 // keymap each time its last client leaves, which makes every short-lived client slow.
                 "-noreset"};
    // Extra arguments come after the fixed ones.
    spec.args.insert(spec.args.end(), options.extra_args.begin(), options.extra_args.end());
    spec.out = kestro::sys::ProcessSpec::Io::Null;
    spec.stop_grace = std::chrono::milliseconds(3000);
    auto child = kestro::sys::Child::spawn(spec);
    if (!child) return std::unexpected("could not start Xvfb: " + child.error().message());

    // The socket appearing means Xvfb is ready. An exit before that, such as losing the number to
    // another process, moves on to the next number.
    while (Clock::now() < deadline) {
      if (exists(socket)) return XvfbServer(std::move(*child), n);
      if (child->try_wait()) break;  // lost the number to someone else, or failed
      std::this_thread::sleep_for(kPoll);
    }
    // The deadline passed with Xvfb still running, so it is stopped and no other number is tried.
    if (!child->try_wait()) {
      child->stop(std::chrono::milliseconds(1000));
      return std::unexpected("Xvfb :" + std::to_string(n) + " did not create its socket in time");
    }
    // Remembered only for the message when every attempt fails.
    last_error = "Xvfb :" + std::to_string(n) + " ended: " + tail(child->take_err());
  }
  // If no Xvfb was ever spawned because every number seemed taken, this is the default sentence.
  return std::unexpected(last_error);
}

// ---------------------------------------------------------------------------------------------
// PulseAudio

PulseServer::PulseServer(kestro::sys::TempDir dir, kestro::sys::Child child, std::string server)
    : dir_(std::move(dir)), child_(std::move(child)), server_(std::move(server)) {}

PulseServer::~PulseServer() {
  // Stop the server before its folder goes away.
  if (child_.pid() > 0) child_.stop(std::chrono::milliseconds(3000));
}

std::vector<std::pair<std::string, std::string>> PulseServer::client_env() const {
  return {{"PULSE_SERVER", server_}};
}

// PULSE_SERVER from client_env sends pactl to this server only. The result is pactl's standard
// output.
std::expected<std::string, std::string> PulseServer::pactl(const std::vector<std::string>& args) const {
  kestro::sys::ProcessSpec spec;
  spec.program = "pactl";
  spec.args = args;
  spec.env_set = client_env();
  auto result = kestro::sys::run(spec, std::chrono::seconds(10));
  if (!result) return std::unexpected("could not run pactl: " + result.error().message());
  if (result->timed_out) return std::unexpected(std::string("pactl timed out"));
  if (!result->status.success()) {
    return std::unexpected("pactl failed (" + result->status.describe() + "): " + tail(result->err));
  }
  return std::move(result->out);
}

// Each recording stream is one line of the short listing, so empty output gives 0. The result is
// nullopt when pactl fails.
std::optional<std::size_t> PulseServer::record_streams() const {
  const auto listed = pactl({"list", "short", "source-outputs"});
  if (!listed) return std::nullopt;
  return static_cast<std::size_t>(std::count(listed->begin(), listed->end(), '\n'));
}

std::expected<PulseServer, std::string> PulseServer::start(std::chrono::milliseconds timeout) {
  auto dir = kestro::sys::TempDir::create({}, "kestro-pulse-");
  if (!dir) return std::unexpected("could not make a folder for pulseaudio: " + dir.error().message());
  const std::string root = dir->path().string();
  // Runtime folder, home and socket all live in the one temporary folder.
  const std::string runtime = root + "/run";
  const std::string home = root + "/home";
  const std::string socket = root + "/native";
  // Both folders must exist before pulseaudio starts; they are made private to the user.
  if (::mkdir(runtime.c_str(), 0700) != 0 || ::mkdir(home.c_str(), 0700) != 0) {
    return std::unexpected(std::string("could not make the pulseaudio folders"));
  }

  kestro::sys::ProcessSpec spec;
  spec.program = "pulseaudio";
  // -n skips the default startup script, so only the two -L modules load: a null sink as the
  // device and a native socket that needs no cookie.
  spec.args = {"--system=false",
               "-n",
               "--daemonize=no",
               "--exit-idle-time=-1",
               "--disallow-exit",
               "--use-pid-file=no",
               "--log-target=stderr",
               "-L",
               "module-null-sink",
               "-L",
               "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  spec.env_set = {{"XDG_RUNTIME_DIR", runtime},
                  {"HOME", home},
                  // Never reach or autolaunch a session bus from a test.
                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus"}};
  // Unset so the server neither attaches to the test's display nor hands off to another sound
  // server.
  spec.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER"};
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.stop_grace = std::chrono::milliseconds(3000);
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::unexpected("could not start pulseaudio: " + child.error().message());

  // Built before the wait, so on any failed return below the destructor stops pulseaudio before
  // its folder is removed.
  PulseServer server(std::move(*dir), std::move(*child), "unix:" + socket);
  const auto deadline = Clock::now() + timeout;
  std::string last;
  // The socket can exist before the server answers, so readiness also needs a successful "pactl
  // info". Its last error goes into the timeout message.
  while (Clock::now() < deadline) {
    if (server.child_.try_wait()) {
      return std::unexpected("pulseaudio ended: " + tail(server.child_.take_err()));
    }
    if (exists(socket)) {
      auto info = server.pactl({"info"});
      if (info) return server;
      last = info.error();
    }
    std::this_thread::sleep_for(kPoll);
  }
  return std::unexpected("pulseaudio did not answer in time: " + last);
}

// ---------------------------------------------------------------------------------------------
// ffprobe

BusyLoops::BusyLoops(unsigned count) {
  // Each child is a shell that spins forever. A failed spawn is skipped, so fewer than count loops
  // may run. SIGKILL on parent death and a zero grace make sure none outlives the test.
  for (unsigned i = 0; i < count; ++i) {
    kestro::sys::ProcessSpec spec;
    spec.program = "sh";
    spec.args = {"-c", "while :; do :; done"};
    spec.in = kestro::sys::ProcessSpec::Io::Null;
    spec.out = kestro::sys::ProcessSpec::Io::Null;
    spec.err = kestro::sys::ProcessSpec::Io::Null;
    spec.parent_death_signal = SIGKILL;
    spec.stop_grace = std::chrono::milliseconds(0);
    if (auto child = kestro::sys::Child::spawn(spec)) loops_.push_back(std::move(*child));
  }
}

// With compact=p=1:nk=0, each line is a section name and then key=value fields, all split by '|'.
// For example "stream|codec_type=video|codec_name=h264|width=1280|..." or
// "format|duration=3.020000".
std::expected<ProbedMedia, std::string> probe_media(const std::filesystem::path& path) {
  kestro::sys::ProcessSpec spec;
  spec.program = "ffprobe";
  spec.args = {
      "-v",
      "error",
      "-show_entries",
      "stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,pix_fmt:format=duration",
      "-of",
      "compact=p=1:nk=0",
      path.string()};
  auto result = kestro::sys::run(spec, std::chrono::seconds(30));
  if (!result) return std::unexpected("could not run ffprobe: " + result.error().message());
  if (!result->status.success()) return std::unexpected("ffprobe failed: " + tail(result->err));

  ProbedMedia media;
  std::istringstream lines(result->out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string section;
    // The first field is the section name, "stream" or "format".
    std::getline(fields, section, '|');
    ProbedStream stream;
    std::string field;
    while (std::getline(fields, field, '|')) {
      const auto eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq);
      const std::string value = field.substr(eq + 1);
      // ffprobe gives "r_frame_rate" for audio too ("0/0"); only a video's is kept.
      static const std::map<std::string, std::string ProbedStream::*> texts{
          {"codec_type", &ProbedStream::codec_type},
          {"codec_name", &ProbedStream::codec_name},
          {"r_frame_rate", &ProbedStream::frame_rate},
          {"pix_fmt", &ProbedStream::pixel_format}};
      // Parsed with strtoul, so a value like "N/A" becomes 0.
      static const std::map<std::string, std::uint32_t ProbedStream::*> numbers{
          {"width", &ProbedStream::width},
          {"height", &ProbedStream::height},
          {"sample_rate", &ProbedStream::sample_rate},
          {"channels", &ProbedStream::channels}};
      // Only the format section's duration is kept; a stream's own duration is not among the
      // fields asked for.
      if (section == "format" && key == "duration") {
        media.duration = std::strtod(value.c_str(), nullptr);
      } else if (const auto text = texts.find(key); text != texts.end()) {
        // Whether the stream is video is known only if codec_type came earlier on the same line.
        if (key != "r_frame_rate" || stream.codec_type == "video") stream.*(text->second) = value;
      } else if (const auto number = numbers.find(key); number != numbers.end()) {
        stream.*(number->second) = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
      }
    }
    // A format line's fields fill a stream that is then dropped, so only stream lines add streams.
    if (section == "stream") media.streams.push_back(std::move(stream));
  }
  return media;
}

// Xvfb starts first, so an Xvfb error is reported even when PulseAudio would fail too.
std::expected<RecordingServers, std::string> RecordingServers::start(const XvfbServer::Options& screen) {
  auto x = XvfbServer::start(screen);
  if (!x) return std::unexpected(std::move(x.error()));
  auto pulse = PulseServer::start();
  if (!pulse) return std::unexpected(std::move(pulse.error()));
  return RecordingServers{std::move(*x), std::move(*pulse)};
}

}  // namespace kestro::testing
