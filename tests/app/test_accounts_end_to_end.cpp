// E-mail accounts against the embedded hilo-server, played through the automation interface:
// register and win a round, then on a freshly installed app (new device, empty store and
// credentials, the same server) sign in with the e-mail and find the same balances.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/headless_process.h"

namespace hilo::test {
namespace {

using nlohmann::json;

// Drives two headless games one after the other, each with its own data directory under one
// temporary folder. The helpers turn game steps into JSON commands and build on each other: Type,
// LogOut and SignIn go through Ok, while Text reads through Object. What passes from the first
// game to the second is the server folder copied on disk and the strings held by the test body.
// ToAuthentication has to bring each game to the authentication screen before an account can be
// registered or signed in to.
class AccountsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time in separate folders; the
    // removal below clears what an earlier process with the same id left.
    root = std::filesystem::temp_directory_path() / ("hilo-accounts-e2e-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
  }
  void TearDown() override {
    // A failed run keeps its folder for inspection. The games are locals of the test body, so
    // their destructors have run by now and a bad exit they reported counts here too.
    if (!HasFailure()) std::filesystem::remove_all(root);
  }

  static void Ok(HeadlessProcess& game, const json& cmd) {
    auto r = game.Send(cmd);
    // An answer without "ok" counts as refused. The fatal assertion returns from this helper
    // alone, so the caller carries on with its next step.
    ASSERT_TRUE(r.value("ok", false)) << cmd.dump() << " -> " << r.dump();
  }
  static json Object(HeadlessProcess& game, const std::string& name) {
    auto r = game.Send({{"cmd", "object"}, {"name", name}});
    // ASSERT_TRUE needs a void function, so a refusal is recorded and the answer is still
    // returned; callers supply defaults for fields it lacks.
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r;
  }
  static std::string Text(HeadlessProcess& game, const std::string& name) { return Object(game, name).value("text", ""); }
  static std::string Stored(HeadlessProcess& game, const std::string& key) {
    return game.Send({{"cmd", "store"}, {"key", key}}).value("string", "");
  }
  static void Type(HeadlessProcess& game, const std::string& field, const std::string& text) {
    Ok(game, {{"cmd", "type"}, {"object", field}, {"text", text}});
  }

  // Launch to home on the device account, accept the policy, log out.
  static void ToAuthentication(HeadlessProcess& game) {
    Ok(game, {{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 20}});
    Ok(game, {{"cmd", "advance"}, {"seconds", 0.5}});
    // Sent without Ok: the answer is dropped, so a refusal here does not fail the test.
    game.Send({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}});
    LogOut(game);
  }
  static void LogOut(HeadlessProcess& game) {
    Ok(game, {{"cmd", "press"}, {"object", "LogoutButton"}});
    Ok(game, {{"cmd", "press"}, {"object", "ProceedUserLogoutButton"}});
    Ok(game, {{"cmd", "until"}, {"screen", "AuthenticationScene"}, {"seconds", 5}});
    // The empty-credential attempt is refused and the loading page goes.
    Ok(game, {{"cmd", "until"}, {"shown", "Login_Button"}, {"seconds", 10}});
    Ok(game, {{"cmd", "advance"}, {"game", 0.6}});
    // A missing "active" reads as true, so the wait goes on, for up to 10 game seconds, until the
    // page is reported inactive.
    ASSERT_TRUE(AdvanceUntil(game, [&] { return !Object(game, "Loading_Page").value("active", true); }));
  }
  // Ends at the press without waiting for an outcome, so it serves both the accepted and the
  // refused sign-in; the caller waits for the screen or page it expects.
  static void SignIn(HeadlessProcess& game, const std::string& email, const std::string& password) {
    Type(game, "LoginEmailInputField", email);
    Type(game, "LoginPasswordInputField", password);
    Ok(game, {{"cmd", "advance"}, {"game", 0.6}});
    Ok(game, {{"cmd", "press"}, {"object", "Login_Button"}});
  }

  std::filesystem::path root;
};

TEST_F(AccountsEndToEnd, RegisterThenSignInOnAReinstalledAppReachesTheSameBalances) {
  const std::filesystem::path first = root / "first", second = root / "second";
  std::string player, coins, hearts, clicky;
  {
    // Scoped to this block so that the destructor has waited for the child to end before its
    // server folder is copied.
    HeadlessProcess game({"--headless", "--data-dir", first.string(), "--seed", "3"});
    ToAuthentication(game);
    Ok(game, {{"cmd", "press"}, {"object", "GoToRegisterPageButton"}});
    Type(game, "RegisterNameInputField", "Dana Roll");
    Type(game, "RegisterEmailInputField", "Dana.Roll@Mail.Example");
    Type(game, "RegisterPasswordInputField", "Tumbling-Die-6");
    Type(game, "RegisterConformPasswordInputField", "Tumbling-Die-6");
    Ok(game, {{"cmd", "advance"}, {"game", 0.6}});
    Ok(game, {{"cmd", "press"}, {"object", "Register_Button"}});
    Ok(game, {{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 10}});
    player = Stored(game, "SavePlayfabId");
    ASSERT_FALSE(player.empty());
    EXPECT_EQ(Stored(game, "SaveUserEmail"), "dana.roll@mail.example");

    // Win a round so the account's balances differ from a new one's: a 1 always wins Lo.
    Ok(game, {{"cmd", "call"}, {"handler", "GoToGameSceneButton"}});
    Ok(game, {{"cmd", "until"}, {"screen", "GameScene"}});
    Ok(game, {{"cmd", "advance"}, {"game", 3.0}});
    Ok(game, {{"cmd", "face"}, {"face", 1}});
    Ok(game, {{"cmd", "press"}, {"object", "Play_Button_Lo"}});
    Ok(game, {{"cmd", "advance"}, {"game", 3.0}});
    Ok(game, {{"cmd", "call"}, {"handler", "GoBackToHomeSceneButton"}});
    Ok(game, {{"cmd", "until"}, {"screen", "HomeScene"}});
    ASSERT_TRUE(AdvanceUntil(game, [&] { return !Text(game, "nameTextValue").empty(); }));
    EXPECT_EQ(Text(game, "nameTextValue"), player);
    coins = Text(game, "coinsTextValue");
    hearts = Text(game, "staminasTextValue");
    clicky = Text(game, "clickyPointsTextValue");
    // A fixed figure here keeps the later comparison of coins from passing on two empty texts.
    EXPECT_EQ(coins, "1");
    LogOut(game);
    game.Send({{"cmd", "quit"}});
  }

  // A reinstall: the phone's data is gone, the backend keeps the accounts.
  std::filesystem::create_directories(second);
  // The rest of the first data directory stays behind, so no stored sign-in comes along. The copy
  // creates just the last folder level, hence the directory made before it.
  std::filesystem::copy(first / "server", second / "server", std::filesystem::copy_options::recursive);
  HeadlessProcess game({"--headless", "--data-dir", second.string(), "--seed", "4"});
  ToAuthentication(game);
  const std::string storedEmail = "dana.roll@mail.example";
  // Capitals differ from those typed at registration, yet the same account must be found.
  SignIn(game, "DANA.roll@mail.example", "Tumbling-Die-6");
  Ok(game, {{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 10}});
  ASSERT_TRUE(AdvanceUntil(game, [&] { return !Text(game, "nameTextValue").empty(); }));
  // The same id shows that the registered account was reached, not the device account this install
  // launched on.
  EXPECT_EQ(Stored(game, "SavePlayfabId"), player);
  EXPECT_EQ(Stored(game, "SaveUserEmail"), storedEmail);
  EXPECT_EQ(Text(game, "nameTextValue"), player);
  EXPECT_EQ(Text(game, "coinsTextValue"), coins);
  EXPECT_EQ(Text(game, "staminasTextValue"), hearts);
  EXPECT_EQ(Text(game, "clickyPointsTextValue"), clicky);

  // A wrong password shows the sign-in error page and stays on the screen.
  LogOut(game);
  SignIn(game, "dana.roll@mail.example", "Tumbling-Die-7");
  Ok(game, {{"cmd", "until"}, {"shown", "Login_Email_And_Password_Incorrect_Page"}, {"seconds", 10}});
  EXPECT_FALSE(Object(game, "Please_Wait_Page").value("active", true));
  EXPECT_EQ(game.Send({{"cmd", "state"}}).value("screen", ""), "AuthenticationScene");
  // The logout left no player id and the refused sign-in must not store one; an absent key also
  // reads as "".
  EXPECT_EQ(Stored(game, "SavePlayfabId"), "");
  game.Send({{"cmd", "quit"}});
}

}  // namespace
}  // namespace hilo::test
