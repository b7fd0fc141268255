// The automation interface answers every line, bad ones included, and drives the game the way
// a player would: a press on a control that is not shown is refused with the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "app/core/automation.h"
#include "support/harness.h"

namespace hilo::test {
namespace {

using json = nlohmann::json;

TEST(Automation, AnswersBadLinesWithAReasonAndKeepsGoing) {
  Harness h;
  Automation a(h.Host());
  struct Case {
    const char* line;
    const char* error;  // part of the answer's error
  } cases[] = {
      {"{not json", "bad JSON"},
      {"[1, 2]", "a command is"},
      {R"({"cmd": "teleport"})", "unknown command 'teleport'"},
      {R"({"cmd": "press"})", "bad command"},
      {R"({"cmd": "press", "object": "Nowhere"})", "no screen is open"},
      {R"({"cmd": "face", "face": 7})", "a face is 1..6"},
  };
  for (const Case& c : cases) {
    json answer = json::parse(a.ExecuteLine(c.line));
    EXPECT_FALSE(answer["ok"].get<bool>()) << c.line;
    EXPECT_NE(answer.value("error", "").find(c.error), std::string::npos) << c.line << " -> " << answer.dump();
  }
  EXPECT_TRUE(json::parse(a.ExecuteLine(R"({"cmd": "state"})"))["ok"].get<bool>());
}

// A figure or a name the game cannot use is refused before anything moves: before, a huge
// advance ran no frame, a huge clock step wrapped around, a misspelt error name failed the
// operation as Unknown, and each was answered ok.
TEST(Automation, RefusesFiguresAndNamesItCannotUseAndChangesNothing) {
  Harness h;
  Automation a(h.Host());
  h.Host().Launch();
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "HomeScene"}})["ok"].get<bool>());
  const auto snapshot = [&] {
    json clock = a.Execute({{"cmd", "clock"}});
    return json{{"utc", clock["utc"]}, {"server", clock["server"]}, {"frame", a.State(false)["frame"]},
                {"queued", a.Execute({{"cmd", "random"}})["queued"]},
                {"store", a.Execute({{"cmd", "store"}, {"key", "k"}})},
                {"backend", a.Execute({{"cmd", "backend"}})},
                {"ads", a.Execute({{"cmd", "ads"}})},
                {"surveys", a.Execute({{"cmd", "surveys"}})},
                {"device", a.Execute({{"cmd", "device"}})}};
  };
  const json before = snapshot();
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {R"({"cmd": "advance", "seconds": 1e300})", "seconds is between 0"},
      {R"({"cmd": "advance", "seconds": -5})", "seconds is between 0"},
      {R"({"cmd": "advance", "game": 1e300})", "game is between 0"},
      {R"({"cmd": "advance", "frames": 1e12})", "frames is between 0"},
      {R"({"cmd": "advance", "frames": -1})", "frames is between 0"},
      {R"({"cmd": "advance", "frames": 2.5})", "frames is a whole number"},
      {R"({"cmd": "until", "shown": "Nothing", "seconds": 1e300})", "seconds is between 0"},
      {R"({"cmd": "clock", "advance": 1e300})", "advance is between"},
      {R"({"cmd": "clock", "advance": 1.5})", "advance is a whole number"},
      {R"({"cmd": "clock", "server": 1e30})", "server is between"},
      {R"({"cmd": "clock", "advance": 60, "set": -1})", "set is between 0"},
      {R"({"cmd": "backend", "fail": "AddCurrency", "code": "NoSuchError"})", "no backend error named 'NoSuchError'"},
      {R"({"cmd": "backend", "fail": "AddCurrency", "code": 12345})", "no backend error numbered 12345"},
      {R"({"cmd": "backend", "fail": "AddCurrency", "times": 0})", "times is between 1"},
      {R"({"cmd": "backend", "clear": "NoSuchOperation"})", "no backend operation named NoSuchOperation"},
      {R"({"cmd": "backend", "release": "NoSuchOperation"})", "no backend operation named NoSuchOperation"},
      {R"({"cmd": "backend", "latencyMs": -100})", "latencyMs is between 0"},
      {R"({"cmd": "backend", "balance": [1]})", "balance is {code: value}"},
      {R"({"cmd": "backend", "balance": {"CO": 1e20}})", "CO is between"},
      {R"({"cmd": "random", "queue": [1e20]})", "queue is between"},
      {R"({"cmd": "store", "key": "k", "setInt": 1e20})", "setInt is between"},
      {R"({"cmd": "open", "screen": ""})", "open names a screen"},
      // One field it cannot use refuses the whole command: the fields before it change nothing.
      {R"({"cmd": "backend", "fail": "GetServerTime", "latencyMs": -1})", "latencyMs is between 0"},
      {R"({"cmd": "backend", "balance": {"CO": 7, "ST": 1.5}})", "ST is a whole number"},
      {R"({"cmd": "backend", "balance": {"XX": 7}})", "no currency code XX"},
      {R"({"cmd": "random", "seed": -1})", "seed is a whole number from 0"},
      {R"({"cmd": "random", "queue": [1, 2.5]})", "queue is a whole number"},
      {R"({"cmd": "face", "face": 3.5})", "a face is 1..6"},
      {R"({"cmd": "http", "bytes": -1})", "bytes is between 0"},
      {R"({"cmd": "http", "status": 2.5})", "status is between 100"},
      {R"({"cmd": "ads", "fill": false, "fillRate": 2})", "fillRate is between 0"},
      {R"({"cmd": "ads", "fillRate": {"rewarded": -0.5}})", "fillRate is between 0"},
      {R"({"cmd": "ads", "fillRate": 0.5, "loadSeconds": -5})", "loadSeconds is between 0"},
      {R"({"cmd": "ads", "adSeconds": 1e300})", "adSeconds is between 0"},
      {R"({"cmd": "surveys", "provider": "quick", "available": false, "reward": -5})", "reward is between 0"},
      {R"({"cmd": "surveys", "provider": "wall", "reward": 1.5})", "reward is a whole number"},
      {R"({"cmd": "surveys", "provider": "wall", "reward": 10, "malformed": "replay"})", "wall has sent no report yet"},
      {R"({"cmd": "surveys", "provider": "quick", "malformed": "replay"})", "no malformed report 'replay' for quick"},
      {R"({"cmd": "device", "country": "DE", "install": 5})", "bad command"},
      {R"({"cmd": "store", "key": "k", "setInt": 4, "setString": 5})", "bad command"},
  };
  for (const Case& c : cases) {
    json answer = json::parse(a.ExecuteLine(c.line));
    EXPECT_FALSE(answer["ok"].get<bool>()) << c.line << " -> " << answer.dump();
    EXPECT_NE(answer.value("error", "").find(c.error), std::string::npos) << c.line << " -> " << answer.dump();
  }
  EXPECT_EQ(snapshot(), before);
  bool answered = false;
  h.Backend().GetServerTime([&](const ServerTimeResult&) { answered = true; }, [](const BackendError&) {});
  h.Frames(1);
  EXPECT_TRUE(answered) << "a refused backend command left a failure armed";
  // The same fields with figures it can use still work.
  for (const char* line : {R"({"cmd": "backend", "fail": "AddCurrency", "code": "Unknown", "times": 2})",
                           R"({"cmd": "backend", "clear": "AddCurrency"})", R"({"cmd": "clock", "advance": 60.0})",
                           R"({"cmd": "advance", "frames": 3})"})
    EXPECT_TRUE(json::parse(a.ExecuteLine(line))["ok"].get<bool>()) << line;
  EXPECT_EQ(a.Execute({{"cmd", "clock"}})["utc"], before["utc"].get<int64_t>() + 60);
}

// A phone in the background takes no touch: a press, a typed text or the back key is refused
// while paused, and none of them waits to happen at the resume.
TEST(Automation, InputWhileInTheBackgroundIsRefused) {
  Harness h;
  Automation a(h.Host());
  h.Host().Launch();
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "HomeScene"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "pause"}})["ok"].get<bool>());
  for (const json& cmd : {json{{"cmd", "press"}, {"object", "GoToGameSceneButton"}}, json{{"cmd", "back"}}}) {
    json answer = a.Execute(cmd);
    EXPECT_FALSE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_NE(answer.value("error", "").find("in the background"), std::string::npos) << answer.dump();
  }
  ASSERT_TRUE(a.Execute({{"cmd", "resume"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "advance"}, {"seconds", 1}})["ok"].get<bool>());
  EXPECT_EQ(h.Screen(), "HomeScene");
  EXPECT_TRUE(a.Execute({{"cmd", "press"}, {"object", "GoToGameSceneButton"}})["ok"].get<bool>());
  EXPECT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "GameScene"}, {"seconds", 2}})["ok"].get<bool>());
}

// A data folder the game cannot use stops it with an error that names the folder: before, a
// damaged file of the built-in server's said only "exec: file is not a database".
TEST(Automation, ADataFolderThatCannotBeUsedIsNamed) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("hilo-datadir-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "damaged" / "server");
  std::ofstream(root / "afile") << "not a folder";
  std::ofstream(root / "damaged" / "server" / "accounts.db") << std::string(4096, 'x');
  struct Case {
    fs::path dir;
    std::string error;
  } cases[] = {
      {root / "afile" / "hilo", "cannot use data folder " + (root / "afile" / "hilo").string()},
      {root / "damaged", "the built-in hilo-server cannot start on its data in " + (root / "damaged" / "server").string()},
  };
  for (const Case& c : cases) {
    GameOptions o = DoubleOptions();
    o.backend = GameOptions::BackendKind::Embedded;
    o.scriptedHttp = false;
    o.dataDir = c.dir;
    try {
      GameHost host(o);
      ADD_FAILURE() << c.dir << " was taken";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  fs::remove_all(root);
}

// The README's table of commands is the command table: a command added without its row, or a
// row whose command went away, fails here.
TEST(Automation, TheReadmeListsEveryCommandThereIs) {
  Harness h;
  Automation a(h.Host());
  std::ifstream in(std::filesystem::path(HILO_SOURCE_LAYOUTS).parent_path() / "README.md");
  ASSERT_TRUE(in) << "no README";
  std::set<std::string> listed;
  bool inTable = false;
  const std::regex row(R"(^\| `([a-z]+)`(, `([a-z]+)`)? \|)");
  for (std::string line; std::getline(in, line);) {
    // The section is "Automation" at whatever level of heading; any other heading ends it.
    if (line.rfind("#", 0) == 0) inTable = line.find("# Automation") != std::string::npos;
    std::smatch m;
    if (inTable && std::regex_search(line, m, row)) {
      listed.insert(m[1]);
      if (m[3].matched) listed.insert(m[3]);
    }
  }
  const auto names = a.CommandNames();
  EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
}

// `until` waits for each condition it is given: a page that stays shown is not reported hidden.
TEST(Automation, UntilWaitsForAShownOrHiddenObject) {
  Harness h;
  Automation a(h.Host());
  h.Host().Launch();
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "HomeScene"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"shown", "Policy_Page"}, {"seconds", 2}})["ok"].get<bool>());
  json still = a.Execute({{"cmd", "until"}, {"hidden", "Policy_Page"}, {"seconds", 1}});
  EXPECT_FALSE(still["ok"].get<bool>()) << still.dump();
  EXPECT_TRUE(h.Shown("Policy_Page"));
  ASSERT_TRUE(a.Execute({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}})["ok"].get<bool>());
  EXPECT_TRUE(a.Execute({{"cmd", "until"}, {"hidden", "Policy_Page"}, {"seconds", 1}})["ok"].get<bool>());
}

// A handler that fails (here: the screen it opens cannot be read) is answered as failed, with
// the error the runtime logged, though the game goes on.
TEST(Automation, AFailedHandlerIsAnsweredAsFailed) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("hilo-automation-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(DefaultLayoutsDir())) fs::copy(e.path(), dir / e.path().filename(), fs::copy_options::recursive);
  std::ofstream(dir / "GameScene.json") << R"({"screen": "GameScene", "objects": [{"name": "G", "colour": "red"}]})";
  GameOptions o = DoubleOptions();
  o.layoutsDir = dir;
  Harness h(o);
  Automation a(h.Host());
  h.Host().Launch();
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "HomeScene"}})["ok"].get<bool>());
  for (const json& cmd : {json{{"cmd", "call"}, {"handler", "GoToGameSceneButton"}},
                          json{{"cmd", "press"}, {"object", "GoToGameSceneButton"}}}) {
    json answer = a.Execute(cmd);
    EXPECT_FALSE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_NE(answer.value("error", "").find("object 'G': unknown key 'colour'"), std::string::npos) << answer.dump();
    EXPECT_EQ(h.Screen(), "HomeScene");
  }
  EXPECT_TRUE(a.Execute({{"cmd", "call"}, {"handler", "GoToHelpSceneButton"}})["ok"].get<bool>());
  fs::remove_all(dir);
}

TEST(Automation, PlaysFromStartToAThrowAsAPlayerWould) {
  Harness h;
  Automation a(h.Host());
  h.Host().Launch();
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "HomeScene"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "call"}, {"handler", "GoToGameSceneButton"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "GameScene"}})["ok"].get<bool>());

  // The play buttons are hidden for the first two seconds of the visit.
  json early = a.Execute({{"cmd", "press"}, {"object", "Play_Button_Hi"}});
  EXPECT_FALSE(early["ok"].get<bool>());
  EXPECT_NE(early.value("error", "").find("not shown"), std::string::npos) << early.dump();

  ASSERT_TRUE(a.Execute({{"cmd", "advance"}, {"game", 3.0}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "face"}, {"face", 6}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "press"}, {"object", "Play_Button_Hi"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "advance"}, {"game", 3.0}})["ok"].get<bool>());
  // A six wins Hi against any reference.
  EXPECT_EQ(a.Execute({{"cmd", "object"}, {"name", "coinCountText"}})["text"], "1");
  json backend = a.Execute({{"cmd", "backend"}});
  EXPECT_EQ(backend["balances"]["CO"], 1);

  json state = a.Execute({{"cmd", "state"}});
  EXPECT_EQ(state["screen"], "GameScene");
  bool winShown = false;
  for (const json& o : state["objects"])
    if (o["name"] == "Win_Show_Text_Background") winShown = o["active"].get<bool>();
  EXPECT_TRUE(winShown);
}

}  // namespace
}  // namespace hilo::test
