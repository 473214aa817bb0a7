// Desktop sign-in: the page opened (through a fake xdg-open first on PATH), the link parser against the
// pending state, the link handler, and the token exchange against a loopback service that checks what it
// receives.

#include "system/desktop_auth.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "desktop_support.hpp"
#include "http_test_server.hpp"
#include "system/desktop_login.hpp"

namespace kestrova::system {
namespace {

using testing::CaughtEvent;
using testing::EventCatcher;
using testing::FakeXdgOpen;
using testing::TempHome;

// This is the part of the opened page URL just before the state; begin() cuts the state out after
// it.
constexpr std::string_view PAGE_PATH = "/auth/desktop-login?state=";

// The command table's row.
const ipc::Command& BEGIN_DESKTOP_AUTH = *ipc::find_command("begin_desktop_auth");

// A valid state is exactly 32 lowercase hex characters, so uppercase hex, any other length or an
// empty answer from begin() fails.
bool is_state(std::string_view s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The members are built in declaration order: home_ sets KESTROVA_HOME before session_ is made,
// and xdg_ puts the fake opener first on PATH. Each test therefore gets its own home folder,
// session, opener log and event sink.
class DesktopAuth : public ::testing::Test {
 protected:
  // The real token exchange is replaced by a recorder that keeps "base token" and always fails.
  // Tests can then see what reached the exchange without any network; logins_ is read through
  // logins() under the same mutex.
  void SetUp() override {
    session_->services.sign_in.desktop_login =
        [this](std::string_view base, std::string_view token) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      logins_.push_back(fmt::format("{} {}", base, token));
      return std::unexpected(std::string("the service is down"));  // a failed exchange changes nothing
    };
  }

  // Starts a sign-in and answers the state of the page it opened.
  std::string begin(std::optional<std::string> base = "https://svc.example") {
    // This counts the lines already logged (a count of 0 returns at once), so the wait below is
    // for exactly one new page.
    const std::size_t before = xdg_.opened(0, {}).size();
    auto begun = begin_desktop_auth(*session_, std::move(base));
    EXPECT_TRUE(begun) << begun.error();
    const auto opened = xdg_.opened(before + 1);
    // If no new page appears within the default five seconds, the answer is an empty state, which
    // is_state rejects.
    if (opened.size() != before + 1) return {};
    last_page_ = opened.back();
    const auto at = last_page_.find(PAGE_PATH);
    // The state is everything after PAGE_PATH: ".../auth/desktop-login?state=abc" gives "abc". A
    // URL without PAGE_PATH gives an empty state.
    return at == std::string::npos ? std::string() : last_page_.substr(at + PAGE_PATH.size());
  }

  std::vector<std::string> logins() {
    std::lock_guard lock(mutex_);
    return logins_;
  }

  TempHome home_;
  std::shared_ptr<AppSession> session_ = testing::fresh_session();
  FakeXdgOpen xdg_;
  EventCatcher events_;
  std::string last_page_;
  std::mutex mutex_;
  std::vector<std::string> logins_;
};

// Surrounding spaces and trailing slashes are stripped for the page URL. A missing base, or one of
// only spaces, falls back to DEFAULT_SERVICE_BASE, and every begin makes a different state.
TEST_F(DesktopAuth, OpensTheSignInPageWithAFreshStateAndTheTrimmedBase) {
  const std::string first = begin("  https://svc.example//  ");
  EXPECT_TRUE(is_state(first)) << first;
  EXPECT_EQ(last_page_, "https://svc.example/auth/desktop-login?state=" + first);
  const std::string second = begin(std::nullopt);
  EXPECT_TRUE(is_state(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(last_page_, fmt::format("{}/auth/desktop-login?state={}", DEFAULT_SERVICE_BASE, second));
  begin("   ");
  EXPECT_TRUE(last_page_.starts_with(fmt::format("{}/auth/desktop-login?state=", DEFAULT_SERVICE_BASE)));
}

TEST_F(DesktopAuth, TheRememberedBaseKeepsItsSlashesAndGoesToTheExchange) {
  const std::string state = begin(" https://svc.example// ");
  handle_auth_links(*session_,
                    kestro::json::Value::array({fmt::format("reelharbor://auth?state={}&token=T1", state)}));
  EXPECT_EQ(logins(), (std::vector<std::string>{"https://svc.example// T1"}));
  // The exchange failed; the front end hears of the token all the same.
  EXPECT_EQ(events_.events(), (std::vector<CaughtEvent>{{"desktop-auth", R"("T1")"}}));
}

TEST_F(DesktopAuth, LinksAreReadByTheirQueryPiecesAgainstThePendingState) {
  struct Case {
    std::string link;                  // "{S}" stands for the pending state
    std::optional<std::string> token;  // nothing: refused, and the state stays pending
  };
  // The table shows the rules. Query pieces may come in any order. A later non-empty token wins,
  // and values are taken raw. One piece without "=" or one empty piece refuses the whole link. The
  // scheme, host and empty path must match exactly.
  const Case cases[] = {
      {"reelharbor://auth?state={S}&token=T", "T"},
      {"reelharbor://auth?token=T&state={S}", "T"},
      {"reelharbor://auth?state={S}&token=T&from=web&x=", "T"},
      {"reelharbor://auth?state={S}&token=A&token=B", "B"},
      {"reelharbor://auth?state={S}&token=A&token=", "A"},   // an empty value is skipped
      {"reelharbor://auth?state={S}&token=T%20x", "T%20x"},  // nothing is percent-decoded
      {"reelharbor://auth?state={S}&token=a=b", "a=b"},
      {"reelharbor://auth?state={S}&token=T&debug", std::nullopt},
      {"reelharbor://auth?state={S}&token=T&", std::nullopt},
      {"reelharbor://auth?state={S}&&token=T", std::nullopt},
      {"reelharbor://auth?state={S}&token=", std::nullopt},
      {"reelharbor://auth?state={S}", std::nullopt},
      {"reelharbor://auth?token=T", std::nullopt},
      {"reelharbor://auth?state={S}x&token=T", std::nullopt},
      {"reelharbor://auth?state=&token=T", std::nullopt},
      {"reelharbor://login?state={S}&token=T", std::nullopt},
      {"REELHARBOR://AUTH?state={S}&token=T", std::nullopt},
      {"reelharbor://auth/?state={S}&token=T", std::nullopt},
      {"https://svc.example/auth?state={S}&token=T", std::nullopt},
  };
  // Each case starts a fresh sign-in, so a state spent or left pending by the previous case cannot
  // affect this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string state = begin();
    std::string link = c.link;
    // Only the first "{S}" is replaced; no case has more than one.
    if (const auto at = link.find("{S}"); at != std::string::npos) link.replace(at, 3, state);
    EXPECT_EQ(auth_token_from_url(*session_, link), c.token);
    // Used once when accepted; still pending when refused.
    const std::string again = fmt::format("reelharbor://auth?state={}&token=Z", state);
    // An accepted link spends the state, so the follow-up with token Z is refused. A refused link
    // leaves the state pending, so Z is accepted and spends it before the next case.
    EXPECT_EQ(auth_token_from_url(*session_, again),
              c.token ? std::nullopt : std::optional<std::string>("Z"));
  }
}

// The arguments are a JSON object with an optional "baseUrl". Empty arguments use the default
// base, and a non-string value is answered with the argument reader's type error.
TEST_F(DesktopAuth, TheCommandTakesAnOptionalBase) {
  EXPECT_EQ(testing::call_row(*session_, BEGIN_DESKTOP_AUTH, R"({"baseUrl": "https://other.example/"})"),
            ipc::answer_nothing());
  // rfind with position 0 matches only at the start, so this checks that the last page opened
  // starts with the given base.
  EXPECT_EQ(xdg_.opened().back().rfind("https://other.example/auth/desktop-login?state=", 0), 0u);
  EXPECT_EQ(testing::call_row(*session_, BEGIN_DESKTOP_AUTH, ""), ipc::answer_nothing());
  EXPECT_EQ(
      testing::call_row(*session_, BEGIN_DESKTOP_AUTH, R"({"baseUrl": 5})"),
      ipc::answer_error("invalid args `baseUrl` for command `begin_desktop_auth`: invalid type: integer `5`, "
                        "expected a string"));
}

// Each begin replaces the pending state, so a link carrying the earlier state is refused.
TEST_F(DesktopAuth, OnlyTheNewestSignInsStateIsAccepted) {
  const std::string old_state = begin();
  const std::string new_state = begin();
  EXPECT_EQ(auth_token_from_url(*session_, fmt::format("reelharbor://auth?state={}&token=T", old_state)),
            std::nullopt);
  EXPECT_EQ(auth_token_from_url(*session_, fmt::format("reelharbor://auth?state={}&token=T", new_state)),
            "T");
}

TEST_F(DesktopAuth, TheHandlerIgnoresAPayloadThatIsNotAListOfLinks) {
  const std::string state = begin();
  const std::string good = fmt::format("reelharbor://auth?state={}&token=T", state);
  // A payload is acted on only if it is an array whose entries are all text that parses as a URL.
  // Any other payload is dropped as a whole, including its good link.
  handle_auth_links(*session_, kestro::json::Value(good));                         // not an array
  handle_auth_links(*session_, kestro::json::Value::array({good, "not a link"}));  // one entry is no URL
  handle_auth_links(*session_,
                    kestro::json::Value::array({good, kestro::json::Value(7)}));  // one entry is no text
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(logins().empty());
  // Each link of a valid list is tried in order; the second use of the state is refused.
  handle_auth_links(*session_, kestro::json::Value::array({"reelharbor://other", good, good}));
  EXPECT_EQ(events_.events(), (std::vector<CaughtEvent>{{"desktop-auth", R"("T")"}}));
  EXPECT_EQ(logins(), (std::vector<std::string>{"https://svc.example T"}));
}

TEST_F(DesktopAuth, RefusesAnAddressThatIsNoWebPageAndReportsAMissingXdgOpen) {
  // These bases are refused before anything is launched; the 200 ms wait below confirms the fake
  // opener never ran.
  for (const char* base : {"-x", "file:///etc/passwd", "javascript:alert(1)", "svc.example"}) {
    auto refused = begin_desktop_auth(*session_, std::string(base));
    ASSERT_FALSE(refused) << base;
    EXPECT_EQ(refused.error(),
              fmt::format("could not open the sign-in page: {} is not an http or https address", base));
  }
  EXPECT_TRUE(xdg_.opened(1, std::chrono::milliseconds(200)).empty());

  const std::string before = begin();
  // ScopedEnv restores PATH at the end of the test, after the fixture's own PATH change.
  kestro::sys::ScopedEnv no_tools;
  // This PATH points at a folder that does not exist, so starting xdg-open fails with the system's
  // ENOENT text.
  no_tools.set("PATH", xdg_.dir().string() + "/nothing-here");
  auto missing = begin_desktop_auth(*session_, std::string("https://svc.example"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not open the sign-in page: No such file or directory (os error 2)");
  // A new state was made pending all the same: the one before it is gone.
  EXPECT_EQ(auth_token_from_url(*session_, fmt::format("reelharbor://auth?state={}&token=T", before)),
            std::nullopt);
}

// A desktop that cannot hand the page to a browser: xdg-open ends at once with its status, and the sign-in says
// so; an xdg-open that goes on running (a browser it runs itself) counts as opened.
TEST_F(DesktopAuth, SaysWhenTheDesktopCannotOpenTheSignInPage) {
  // xdg-open exiting at once with status 3 gets its own sentence, and any other non-zero status is
  // reported with its number. A zero exit, or an opener still running, counts as opened.
  const struct {
    const char* script;
    const char* error;  // nullptr: opened
  } cases[] = {
      {"exit 3", "could not open the sign-in page: the desktop has no program to open it (xdg-open found none)"},
      {"exit 4", "could not open the sign-in page: the desktop could not open it (xdg-open ended with status 4)"},
      {"exit 0", nullptr},
      {"exec sleep 4", nullptr},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so each script shadows the fixture's fake opener only for
    // that case.
    auto dir = kestro::sys::TempDir::create({}, "kestrova-opener-");
    ASSERT_TRUE(dir);
    ASSERT_TRUE(kestro::sys::write_file_atomic(dir->path() / "xdg-open", std::string("#!/bin/sh\n") + c.script + "\n",
                                               0755));
    kestro::sys::ScopedEnv env;
    // This folder is prepended ahead of the fixture's fake opener; if PATH is unset, /usr/bin:/bin
    // is used after it.
    env.set("PATH", dir->path().string() + ":" + kestro::sys::env_var("PATH").value_or("/usr/bin:/bin"));
    auto answer = begin_desktop_auth(*session_, std::string("https://svc.example"));
    if (c.error) {
      ASSERT_FALSE(answer) << c.script;
      EXPECT_EQ(answer.error(), c.error);
    } else {
      EXPECT_TRUE(answer) << c.script << ": " << answer.error();
    }
  }
}

// The exchange of a desktop token for a session, against a loopback service.
class DesktopLogin : public ::testing::Test {
 protected:
  // This starts a loopback service with a single route, whose exchange answer carries the session
  // token S1.
  void SetUp() override {
    auto server = kestro::testing::HttpTestServer::start(
        {.routes =
             R"({"/api/auth/desktop-exchange": {"status": 200, "body": "{\"token\": \"S1\", \"user\": 5}"}})"});
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
  }
  // A missing session file reads as "<missing>", so a test can tell absence from empty content.
  std::string read_session() { return kestro::sys::read_file(share_session_file()).value_or("<missing>"); }

  TempHome home_;
  std::optional<kestro::testing::HttpTestServer> server_;
};

TEST_F(DesktopLogin, ExchangesTheTokenOnceAndKeepsTheSessionPrivate) {
  // url("//") gives a base with trailing slashes, and the saved base below equals url(""), with
  // the slashes stripped.
  const std::string base = server_->url("//");
  ASSERT_TRUE(remember_desktop_login(base, "T1"));
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/auth/desktop-exchange");
  EXPECT_EQ(seen[0].headers["content-type"].as_str(), "application/json");
  // The exchange sends no cookie, only a JSON body holding the desktop token.
  EXPECT_EQ(seen[0].headers.find("cookie"), nullptr);
  EXPECT_EQ(seen[0].body, R"({"token":"T1"})");
  EXPECT_EQ(read_session(),
            fmt::format(R"({{"base":"{}","desktop_token":"T1","token":"S1"}})", server_->url("")));
  // The session file must be readable only by its owner (0600), inside a folder only the owner can
  // enter (0700).
  struct stat st {};
  ASSERT_EQ(::stat(share_session_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(share_session_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same base (slashes aside) and token: the saved session serves, nothing is sent.
  ASSERT_TRUE(remember_desktop_login(server_->url(""), "T1"));
  EXPECT_EQ(server_->requests().size(), 1u);
  // Another desktop token: exchanged again, and the file replaced.
  ASSERT_TRUE(remember_desktop_login(server_->url(""), "T2"));
  EXPECT_EQ(server_->requests().size(), 2u);
  // After T2 replaces the file, a lookup with T1 finds nothing, since only one session is kept.
  EXPECT_EQ(cached_share_session(server_->url("/"), "T2"), "S1");
  EXPECT_EQ(cached_share_session(server_->url("/"), "T1"), std::nullopt);
}

TEST_F(DesktopLogin, AFailedExchangeSaysWhyAndStoresNothing) {
  struct Case {
    const char* route;
    std::string error;
  };
  // An HTTP error is reported as "http {status}: {body}", and a malformed success body as the JSON
  // reader's text, with its position.
  const Case cases[] = {
      {R"({"status": 500, "body": "boom"})", "http 500: boom"},
      {R"({"status": 401, "body": "expired"})", "http 401: expired"},
      {R"({"status": 200, "body": "{\"session\": \"x\"}"})",
       "json: missing field `token` at line 1 column 16"},
      {R"({"status": 200, "body": "{\"token\": 5}"})",
       "json: invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"status": 200, "body": ""})", "json: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Each case swaps the route's answer on the same running service.
    server_->set_routes(fmt::format(R"({{"/api/auth/desktop-exchange": {}}})", c.route));
    auto failed = remember_desktop_login(server_->url(""), "T1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    // A failed exchange writes no session file.
    EXPECT_EQ(read_session(), "<missing>");
  }
  // Port 1 on loopback is expected to refuse the connection, so this checks the transport error
  // prefix that names the full exchange URL.
  auto unreachable = remember_desktop_login("http://127.0.0.1:1", "T1");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with(
      "transport: http://127.0.0.1:1/api/auth/desktop-exchange: Connection Failed"))
      << unreachable.error();
}

}  // namespace
}  // namespace kestrova::system
