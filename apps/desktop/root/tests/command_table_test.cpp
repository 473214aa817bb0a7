// The command table against the list of commands the front end calls (commands.tsv beside this file), every
// row called through the dispatcher without its arguments, and the name lookup.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "app/quit.hpp"
#include "dispatch_support.hpp"
#include "ipc/command.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "session_support.hpp"
#include "system/update_commands.hpp"

namespace kestrova::root {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------------------------
// The command list

struct ListedArg {
  std::string key;
  ipc::ArgType type = ipc::ArgType::Text;
  bool optional = false;
  std::string record;
};

struct Listed {
  std::string name;
  ipc::Kind kind = ipc::Kind::Sync;
  bool session = false;
  bool can_fail = false;
  std::vector<ListedArg> args;
};

std::optional<ListedArg> parse_arg(const std::string& word) {
  const auto eq = word.find('=');
  if (eq == std::string::npos) return std::nullopt;
  ListedArg arg;
  arg.key = word.substr(0, eq);
  std::string type = word.substr(eq + 1);
  if (type.ends_with('?')) {
    arg.optional = true;
    type.pop_back();
  }
  static const std::map<std::string, ipc::ArgType> plain = {
      {"text", ipc::ArgType::Text}, {"bool", ipc::ArgType::Bool}, {"u32", ipc::ArgType::U32},
      {"i32", ipc::ArgType::I32},   {"u64", ipc::ArgType::U64},   {"f32", ipc::ArgType::F32},
      {"f64", ipc::ArgType::F64},   {"json", ipc::ArgType::Json}, {"text-list", ipc::ArgType::TextList}};
  if (auto it = plain.find(type); it != plain.end()) {
    arg.type = it->second;
  } else if (type.starts_with("record:")) {
    arg.type = ipc::ArgType::Record;
    arg.record = type.substr(7);
  } else if (type.starts_with("list:")) {
    arg.type = ipc::ArgType::RecordList;
    arg.record = type.substr(5);
  } else {
    return std::nullopt;
  }
  return arg;
}

// Every line of commands.tsv: name, sync|async, session|app|session+app|-, fails|answers, arguments.
std::vector<Listed> command_list() {
  std::ifstream in(KESTROVA_COMMAND_LIST);
  EXPECT_TRUE(in) << KESTROVA_COMMAND_LIST;
  std::vector<Listed> list;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::istringstream cols(line);
    for (std::string cell; std::getline(cols, cell, '\t');) cells.push_back(cell);
    if (cells.size() != 5) {
      ADD_FAILURE() << "not five columns: " << line;
      continue;
    }
    Listed row;
    row.name = cells[0];
    row.kind = cells[1] == "async" ? ipc::Kind::Async : ipc::Kind::Sync;
    row.session = cells[2].find("session") != std::string::npos;
    row.can_fail = cells[3] == "fails";
    if (cells[4] != "-") {
      std::istringstream words(cells[4]);
      for (std::string word; words >> word;) {
        auto arg = parse_arg(word);
        if (!arg) {
          ADD_FAILURE() << "unreadable argument " << word << " of " << row.name;
          continue;
        }
        row.args.push_back(*arg);
      }
    }
    list.push_back(std::move(row));
  }
  return list;
}

// Each listed command has its row, read and run as listed; the table has no row the list lacks. (The list
// also says which commands reach the window layer; the rows leave that to their operations.)
TEST(CommandTable, EveryListedCommandHasItsRoutedRow) {
  const std::vector<Listed> list = command_list();
  ASSERT_FALSE(list.empty());
  std::set<std::string_view> listed;
  for (const Listed& want : list) {
    SCOPED_TRACE(want.name);
    listed.insert(want.name);
    const ipc::Command* row = ipc::find_command(want.name);
    ASSERT_NE(row, nullptr) << "no row";
    EXPECT_EQ(row->kind, want.kind);
    EXPECT_EQ(row->takes_session(), want.session);
    EXPECT_EQ(row->can_fail(), want.can_fail);
    ASSERT_EQ(row->arg_count(), want.args.size());
    for (std::size_t i = 0; i < want.args.size(); ++i) {
      const ipc::ArgSpec got = row->arg(i);
      const ListedArg& arg = want.args[i];
      EXPECT_EQ(got.key, arg.key) << "argument " << i;
      EXPECT_EQ(got.type, arg.type) << arg.key;
      EXPECT_EQ(got.optional, arg.optional) << arg.key;
      EXPECT_EQ(got.record, arg.record) << arg.key;
    }
  }
  for (const ipc::Command& row : ipc::command_table()) {
    EXPECT_TRUE(listed.contains(row.name)) << row.name << " is not a command of the front end";
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Every row called with no argument object and with an empty one

// A private settings home and library, no display or session bus, an update feed that refuses at once, and
// stand-ins for the desktop's openers and pickers (a browser, a file manager or a folder dialog cannot run
// here), which write down what they were asked and fail.
class EveryRow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    fs::create_directories(home() / ".kestrova");
    fs::create_directories(library());
    fs::create_directories(bin());
    for (const char* tool : {"xdg-open", "zenity", "kdialog", "xclip", "lk"}) {
      const fs::path stub = bin() / tool;
      std::ofstream(stub) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << launches().string()
                          << "'\nexit 1\n";
      ::chmod(stub.c_str(), 0755);
    }
    const std::string path = kestro::sys::env_var("PATH").value_or("/usr/bin:/bin");
    env_.set("KESTROVA_HOME", home().string())
        .set("HOME", home().string())
        .set("PATH", bin().string() + ":" + path)
        .unset("DISPLAY")
        .unset("WAYLAND_DISPLAY")
        .unset("XDG_SESSION_TYPE")
        .unset("DBUS_SESSION_BUS_ADDRESS")
        .unset("KESTROVA_STREAM_KEY")
        .unset("LIVEKIT_URL")
        .unset("LIVEKIT_API_KEY")
        .unset("LIVEKIT_API_SECRET");
    session_ = testing::fresh_session(library());
    kestro::engine::update::CheckSettings refusing;
    refusing.feeds = {"https://127.0.0.1:1/a.json", "https://127.0.0.1:1/b.json",
                      "https://127.0.0.1:1/c.json"};
    refusing.limit = 2000ms;
    system::set_update_check_settings(*session_, refusing);
  }

  void TearDown() override {
    session_.reset();  // stops what a row left running
    app::set_quit_phase(app::QUIT_RUNNING);
  }

  fs::path home() const { return dir_->path() / "home"; }
  fs::path library() const { return dir_->path() / "library"; }
  fs::path bin() const { return dir_->path() / "bin"; }
  fs::path launches() const { return dir_->path() / "launches.txt"; }

  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
  std::shared_ptr<AppSession> session_;
};

// The children of this process still alive (zombies included).
std::vector<std::string> live_children() {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == self) found.push_back(stat.substr(0, close + 1));
  }
  return found;
}

TEST_F(EveryRow, AnswersWithoutArgumentsAndStartsNothing) {
  for (const ipc::Command& row : ipc::command_table()) {
    // The first argument the row cannot do without.
    std::optional<std::string_view> required;
    for (std::size_t i = 0; i < row.arg_count(); ++i) {
      if (!row.arg(i).optional) {
        required = row.arg(i).key;
        break;
      }
    }
    for (const std::string args : {"", "{}"}) {
      SCOPED_TRACE(std::string(row.name) + " with arguments '" + args + "'");
      const ipc::Answer answer = testing::call(*session_, std::string(row.name), args, 30s);
      if (answer.body.empty()) continue;  // no answer in time: the call has reported it
      EXPECT_EQ(answer.body.find("not found"), std::string::npos) << answer.body;
      // A stray exception is turned into "command {name} failed: …" by the dispatcher; an operation answers
      // its own sentences.
      EXPECT_EQ(answer.body.find("command " + std::string(row.name) + " failed"), std::string::npos)
          << answer.body;
      if (required) {
        EXPECT_EQ(answer,
                  testing::error_answer("invalid args `" + std::string(*required) + "` for command `" +
                                        std::string(row.name) + "`: command " + std::string(row.name) +
                                        " missing required key " + std::string(*required)));
      } else if (!row.can_fail()) {
        EXPECT_TRUE(answer.ok) << answer.body;
      }
    }
    app::set_quit_phase(app::QUIT_RUNNING);
  }
  // Whatever the rows started without a display has ended with their calls.
  std::vector<std::string> children = live_children();
  for (int i = 0; i < 50 && !children.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    children = live_children();
  }
  EXPECT_TRUE(children.empty()) << children.front();
  // A stand-in opener was only ever handed one thing to open.
  std::ifstream in(launches());
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string tool;
    std::string target;
    std::string extra;
    words >> tool >> target;
    if (tool == "xdg-open") {
      EXPECT_FALSE(target.empty()) << line;
      EXPECT_FALSE(words >> extra) << line;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// What a row takes from its operation's signature, and the table's compile-time check of its keys.

std::expected<std::string, std::string> text_op(std::string) {
  return "";
}
std::expected<std::string, std::string> session_text_op(AppSession&, std::string_view) {
  return "";
}
std::string borrowed_op(const std::string&, const std::optional<std::vector<std::string>>&,
                        std::optional<std::string_view>) {
  return "";
}
void nothing_op(AppSession&) {}
struct Spot {
  std::uint32_t x = 0;
  static constexpr std::string_view json_name = "Spot";
  static constexpr auto json_fields() { return std::tuple{kestro::json::fields::required("x", &Spot::x)}; }
};
std::optional<std::uint64_t> spots_op(std::optional<Spot>, std::vector<Spot>, kestro::json::Value, float) {
  return {};
}

constexpr bool arg_is(const ipc::Command& c, std::size_t i, ipc::ArgType type, bool optional,
                      std::string_view record = {}) {
  const ipc::ArgSpec arg = c.arg(i);
  return arg.key == c.keys[i] && arg.type == type && arg.optional == optional && arg.record == record;
}

constexpr ipc::Command TEXT_ROW{"probe_row", {"path"}, ipc::SYNC, ipc::route<&text_op>()};
static_assert(ipc::keys_match(TEXT_ROW) && arg_is(TEXT_ROW, 0, ipc::ArgType::Text, false));
static_assert(TEXT_ROW.reply() == ipc::ReplySpec{ipc::ReplyKind::Text} && TEXT_ROW.can_fail() &&
              !TEXT_ROW.takes_session());
// A row names exactly one key per argument.
static_assert(!ipc::keys_match(ipc::Command{"probe_row", {}, ipc::SYNC, ipc::route<&text_op>()}));
static_assert(!ipc::keys_match(ipc::Command{
    "probe_row", {"path", "more"}, ipc::SYNC, ipc::route<&text_op>()}));
// The session comes first and is no argument.
constexpr ipc::Command SESSION_ROW{"probe_row", {"path"}, ipc::SYNC, ipc::route<&session_text_op>()};
static_assert(ipc::keys_match(SESSION_ROW) && SESSION_ROW.takes_session() &&
              arg_is(SESSION_ROW, 0, ipc::ArgType::Text, false));
constexpr ipc::Command NOTHING_ROW{"probe_row", {}, ipc::ASYNC, ipc::route<&nothing_op>()};
static_assert(ipc::keys_match(NOTHING_ROW) && NOTHING_ROW.takes_session() && !NOTHING_ROW.can_fail() &&
              NOTHING_ROW.reply() == ipc::ReplySpec{ipc::ReplyKind::Nothing});
// string_view and const-reference parameters read as their plain types; a std::optional is an optional one.
constexpr ipc::Command BORROWED_ROW{
    "probe_row", {"path", "ids", "name"}, ipc::SYNC, ipc::route<&borrowed_op>()};
static_assert(ipc::keys_match(BORROWED_ROW) && arg_is(BORROWED_ROW, 0, ipc::ArgType::Text, false) &&
              arg_is(BORROWED_ROW, 1, ipc::ArgType::TextList, true) &&
              arg_is(BORROWED_ROW, 2, ipc::ArgType::Text, true));
static_assert(BORROWED_ROW.reply() == ipc::ReplySpec{ipc::ReplyKind::Text} && !BORROWED_ROW.can_fail());
// Records and lists of them carry the record's name, in arguments and replies.
constexpr ipc::Command SPOTS_ROW{
    "probe_row", {"spot", "spots", "payload", "gain"}, ipc::SYNC, ipc::route<&spots_op>()};
static_assert(arg_is(SPOTS_ROW, 0, ipc::ArgType::Record, true, "Spot") &&
              arg_is(SPOTS_ROW, 1, ipc::ArgType::RecordList, false, "Spot") &&
              arg_is(SPOTS_ROW, 2, ipc::ArgType::Json, false) &&
              arg_is(SPOTS_ROW, 3, ipc::ArgType::F32, false));
static_assert(SPOTS_ROW.reply() == ipc::ReplySpec{ipc::ReplyKind::OptU64});
std::vector<Spot> spot_list_op() {
  return {};
}
std::optional<Spot> maybe_spot_op() {
  return {};
}
static_assert(ipc::Command{"probe_row", {}, ipc::SYNC, ipc::route<&spot_list_op>()}.reply() ==
              ipc::ReplySpec{ipc::ReplyKind::RecordList, "Spot"});
static_assert(ipc::Command{"probe_row", {}, ipc::SYNC, ipc::route<&maybe_spot_op>()}.reply() ==
              ipc::ReplySpec{ipc::ReplyKind::OptRecord, "Spot"});

// ---------------------------------------------------------------------------------------------------------------
// The name lookup

TEST(CommandLookup, EveryNameFindsItsOwnRow) {
  for (const ipc::Command& row : ipc::command_table()) {
    const std::string copy(row.name);  // other bytes than the table's own
    const ipc::Command* found = ipc::find_command(copy);
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found, &row);
  }
}

TEST(CommandLookup, NearMissesAreUnknown) {
  for (const ipc::Command& row : ipc::command_table()) {
    const std::string name(row.name);
    std::vector<std::string> misses = {name + " ", " " + name, name.substr(0, name.size() - 1), name + "s",
                                       name + std::string(1, '\0')};
    std::string upper = name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    misses.push_back(upper);
    if (const auto underscore = name.find('_'); underscore != std::string::npos) {
      misses.push_back(std::string(name).erase(underscore, 1));
    }
    for (const std::string& miss : misses) {
      const ipc::Command* found = ipc::find_command(miss);
      // Dropping the last byte or adding "s" can meet another real name; nothing else can.
      if (found != nullptr) {
        EXPECT_EQ(found->name, miss);
      }
    }
  }
  for (const std::string& name :
       {std::string(), std::string(8, 'a'), std::string(9, 'a'), std::string(26, 'x'), std::string(31, 'x'),
        std::string(32, 'z'), std::string(33, 'a'), std::string(1 << 16, 'a')}) {
    EXPECT_EQ(ipc::find_command(name), nullptr) << name.size();
  }
}

}  // namespace
}  // namespace kestrova::root
