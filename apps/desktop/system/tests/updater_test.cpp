// The updater's "plugin:updater|…" calls against a loopback HTTPS feed, with packages signed by the real
// minisign program: a package installs only when its signature holds under the configured key.

#include "system/updater.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <optional>

#include "desktop_support.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/net/signature.hpp"
#include "kestro/sys/process.hpp"
#include "tls_server_suite.hpp"

namespace kestrova::system {
namespace {

using namespace std::chrono_literals;

// The served package and the installed AppImage differ only in the version they echo. The tests
// compare the installed file's text with both to tell whether an install took place.
constexpr std::string_view PACKAGE = "#!/bin/sh\necho kestrova 9.0.0\n";
constexpr std::string_view INSTALLED = "#!/bin/sh\necho kestrova 0.1.17\n";

// Bridges the asynchronous reply to the test through a promise. The reply owns a shared_ptr to the
// promise, so a late reply after the 60-second wait still has a live promise to set.
Answer call_on(AppSession& session, std::string_view name, std::string args = "{}") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  ipc::Reply reply = [promise](Answer a) { promise->set_value(std::move(a)); };
  EXPECT_TRUE(updater_call(session, name, std::move(args), reply)) << name;
  if (future.wait_for(60s) != std::future_status::ready) return Answer{false, "\"no answer in time\""};
  return future.get();
}

class Updater : public kestro::testing::TlsServerSuite<Updater> {
 protected:
  // Creates two minisign key pairs without passwords (-W), "release" and "stranger". It then
  // writes the package and an installed AppImage with mode 0755, and points the updater at one
  // feed and the release key.
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create({}, "kestrova-updater-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    for (const char* name : {"release", "stranger"}) {
      minisign(
          {"-G", "-W", "-p", path(fmt::format("{}.pub", name)), "-s", path(fmt::format("{}.key", name))});
    }
    ASSERT_TRUE(kestro::sys::write_file_atomic(dir_->path() / "package", PACKAGE));
    ASSERT_TRUE(kestro::sys::write_file_atomic(dir_->path() / "kestrova.AppImage", INSTALLED, 0755));
    start_server();
    if (HasFatalFailure()) return;

    UpdaterSettings settings;
    settings.feeds = {server_->url("/latest.json"), "", ""};
    // The configured key is the base64 of the whole release.pub file.
    settings.public_key =
        kestro::net::base64_encode(kestro::sys::read_file(dir_->path() / "release.pub").value());
    settings.install_path = dir_->path() / "kestrova.AppImage";
    settings.ca_file = ca_->ca_file();
    set_updater_settings(*session_, settings);
  }

  Answer call(std::string_view name, std::string args = "{}") {
    return call_on(*session_, name, std::move(args));
  }

  std::string path(const std::string& name) const { return (dir_->path() / name).string(); }
  // Fails the test if minisign cannot start within 30 seconds or exits with an error.
  void minisign(std::vector<std::string> args) {
    kestro::sys::ProcessSpec spec;
    spec.program = "minisign";
    spec.args = std::move(args);
    auto out = kestro::sys::run(spec, 30s);
    ASSERT_TRUE(out && out->status.success()) << (out ? out->err : out.error().message());
  }
  // The signature of the package file by `key`, as the feed carries it (base64 of the .minisig file).
  std::string sign(const std::string& key) {
    // Signs the package file on disk with a trusted comment and overwrites package.minisig on each
    // call. The signature covers the file, not the body that publish serves.
    minisign({"-S", "-s", path(key + ".key"), "-m", path("package"), "-x", path("package.minisig"), "-t",
              "kestrova 9.0.0"});
    return kestro::net::base64_encode(kestro::sys::read_file(dir_->path() / "package.minisig").value());
  }
  // The feed names version 9.0.0; the server hands out `served` as the package.
  void publish(std::string_view signature, std::string_view served = PACKAGE, std::string version = "9.0.0") {
    // The feed has one linux-x86_64 entry pointing at /pkg. Setting the routes replaces all
    // earlier ones, so each publish stands alone.
    kestro::json::Value feed = kestro::json::Value::object(
        {{"version", version},
         {"notes", "Big release"},
         {"pub_date", "2030-01-02T03:04:05Z"},
         {"platforms", kestro::json::Value::object(
                           {{"linux-x86_64", kestro::json::Value::object({{"url", server_->url("/pkg")},
                                                                          {"signature", signature}})}})}});
    kestro::json::Value routes = kestro::json::Value::object(
        {{"/latest.json", kestro::json::Value::object({{"body", kestro::json::to_string(feed)}})},
         {"/pkg", kestro::json::Value::object({{"body", served}})}});
    server_->set_routes(kestro::json::to_string(routes));
  }
  // "check", answering the update's id (0 when none).
  std::uint32_t check() {
    // A null answer means no update, and gives 0. Otherwise the feed's fields must come back under
    // the updater's names: version, date and body.
    const Answer found = call("plugin:updater|check");
    EXPECT_TRUE(found.ok) << found.body;
    auto value = kestro::json::parse(found.body);
    if (!value || value->is_null()) return 0;
    EXPECT_EQ((*value)["currentVersion"].as_str(), "0.1.17");
    EXPECT_EQ((*value)["version"].as_str(), "9.0.0");
    EXPECT_EQ((*value)["date"].as_str(), "2030-01-02T03:04:05Z");
    EXPECT_EQ((*value)["body"].as_str(), "Big release");
    return static_cast<std::uint32_t>((*value)["id"].as_u64().value_or(0));
  }
  std::string installed() const {
    return kestro::sys::read_file(dir_->path() / "kestrova.AppImage").value_or("");
  }
  std::size_t package_requests() const {
    // Counts the requests for /pkg, so a test can show that the package was never fetched.
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.path == "/pkg";
    return n;
  }

  std::optional<kestro::sys::TempDir> dir_;
  std::shared_ptr<AppSession> session_ = testing::fresh_session();
};

TEST_F(Updater, InstallsAPackageWhoseSignatureHolds) {
  publish(sign("release"));
  const std::uint32_t id = check();
  ASSERT_NE(id, 0u);
  const std::string args = fmt::format(R"({{"id": {}}})", id);
  // Installing before downloading is refused with the same error used for a failed download.
  EXPECT_EQ(call("plugin:updater|install", args), ipc::answer_error("the update has not been downloaded"));
  EXPECT_EQ(call("plugin:updater|download", args), ipc::answer_nothing());
  EXPECT_EQ(installed(), INSTALLED);  // downloading installs nothing
  EXPECT_EQ(call("plugin:updater|install", args), ipc::answer_nothing());
  EXPECT_EQ(installed(), PACKAGE);
  struct stat st {};
  ASSERT_EQ(::stat((dir_->path() / "kestrova.AppImage").c_str(), &st), 0);
  // The replaced AppImage keeps mode 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Updater, RefusesAPackageThatIsNotTheSignedOne) {
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string_view error;
  };
  // Three packages that are not the signed one: a signed file served with a changed body, a
  // signature made with the stranger's key, and a string that is not a readable signature. Each
  // gets its own error.
  const Case cases[] = {
      {"changed package", [&] { publish(sign("release"), "#!/bin/sh\nrm -rf ~\n"); },
       kestro::net::SIGNATURE_MISMATCH},
      {"another key", [&] { publish(sign("stranger")); }, kestro::net::SIGNATURE_OTHER_KEY},
      {"not a signature", [&] { publish("c2lnbmVk"); }, kestro::net::SIGNATURE_UNREADABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    // Each case publishes again and checks again, so its own update id is used.
    const std::uint32_t id = check();
    ASSERT_NE(id, 0u);
    const std::string args = fmt::format(R"({{"id": {}}})", id);
    EXPECT_EQ(call("plugin:updater|download_and_install", args), ipc::answer_error(c.error));
    // A download that failed verification leaves nothing to install, and the AppImage stays as it
    // was.
    EXPECT_EQ(call("plugin:updater|install", args), ipc::answer_error("the update has not been downloaded"));
    EXPECT_EQ(installed(), INSTALLED);
  }
}

TEST_F(Updater, WithoutAKeyNothingIsDownloaded) {
  // Settings without public_key. Download and install then fails before any /pkg request, as the
  // zero count below shows.
  UpdaterSettings settings;
  settings.feeds = {server_->url("/latest.json"), "", ""};
  settings.install_path = dir_->path() / "kestrova.AppImage";
  settings.ca_file = ca_->ca_file();
  set_updater_settings(*session_, settings);  // and the build configures no key
  publish(sign("release"));
  const std::uint32_t id = check();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(call("plugin:updater|download_and_install", fmt::format(R"({{"id": {}}})", id)),
            ipc::answer_error("no update signing key is configured"));
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(installed(), INSTALLED);
}

TEST_F(Updater, CheckAnswersNullWhenNothingNewerIsPublished) {
  // An equal version, an older one with a "v" prefix and a pre-release of the running version all
  // count as nothing newer, so check answers nothing.
  for (const char* version : {"0.1.17", "v0.1.16", "0.1.17-rc"}) {
    publish(sign("release"), PACKAGE, version);
    EXPECT_EQ(call("plugin:updater|check"), ipc::answer_nothing()) << version;
  }
  server_->set_routes("{}");
  // With no route, check answers the feed's 404 as an error.
  EXPECT_EQ(call("plugin:updater|check"), ipc::answer_error(server_->url("/latest.json") + ": status code 404"));
}

TEST_F(Updater, CallsNameAKnownUpdate) {
  // An id that no check handed out is refused and the caller is told to check again.
  EXPECT_EQ(call("plugin:updater|download", R"({"id": 999999})"),
            ipc::answer_error("that update is not known; check for updates again"));
  EXPECT_EQ(
      call("plugin:updater|download", "{}"),
      ipc::answer_error("invalid args `id` for command `plugin:updater|download`: command plugin:updater|download "
                   "missing required key id"));
  // A null id is no id; an id that is no number is named as such.
  EXPECT_EQ(
      call("plugin:updater|install", R"({"id": null})"),
      ipc::answer_error("invalid args `id` for command `plugin:updater|install`: command plugin:updater|install "
                   "missing required key id"));
  // A missing id and a null id get the same error. A string id is refused as the wrong type, with
  // u32 expected.
  EXPECT_EQ(call("plugin:updater|download", R"({"id": "1"})"),
            ipc::answer_error("invalid args `id` for command `plugin:updater|download`: invalid type: string \"1\", "
                         "expected u32"));
  ipc::Reply unused = [](Answer) {};
  // updater_call refuses names outside the plugin:updater calls it knows, update_feed included. It
  // answers false and leaves the reply untouched for the caller.
  EXPECT_FALSE(updater_call(*session_, "plugin:updater|frobnicate", "{}", unused));
  EXPECT_FALSE(updater_call(*session_, "update_feed", "{}", unused));
  EXPECT_TRUE(static_cast<bool>(unused));  // left to the caller
}

}  // namespace
}  // namespace kestrova::system
