// The e-mail account screen: the automatic sign-in, the checks and their texts, the button
// states, sign-in and registration with their waits, error pages and stored entries, and the
// ways off the screen.
#include "platform/credential_store.h"
#include "start/authentication_script.h"
#include "start_fixture.h"

namespace hilo::test {
namespace {

// Plays the e-mail account screen on a simulated backend and game clock and checks pages, texts,
// stored entries and recorded calls. Most tests begin with the logout helper, which leaves one
// refused LoginWithEmail call and one "Login Failed" line behind, so later counts start from one.
// From there a test types into fields, lets the button loop run and presses a button. The
// backend's answer comes a frame later, and the resulting page or the home screen follows after a
// delay, which the tests bracket with a step just short of it and a small step past it.
class AuthenticationTest : public StartFlowTest {
 protected:
  // Signs in by device, logs out and lets the empty-credential attempt fail.
  void LogOutToAuthentication() {
    LaunchToHome();
    // Read before the logout, because once the refused attempt is over the stored id is an empty
    // string.
    devicePlayer = H().Store().GetString("SavePlayfabId");
    H().Press("LogoutButton");
    H().Press("ProceedUserLogoutButton");
    ASSERT_EQ(H().Screen(), "AuthenticationScene");
    H().Frames(2);  // opening, then the refused attempt
  }
  CredentialStore& Credentials() { return *H().Host().Svc().credentials; }
  // The frame after the edit lets a test assert the warning image and text straight away. The
  // buttons lag behind and need ButtonCheck as well. An edit of a field that is not interactable
  // leaves its text unchanged.
  void Type(const std::string& field, const std::string& text) {
    H().Rt().Edit(field, text);
    H().Frames(1);
  }
  // The button-state loop runs every 0.5 s.
  void ButtonCheck() { H().AdvanceGame(0.5); }
  bool Enabled(const std::string& button) { return H().Obj(button).Interactable(); }

  // The order matters: the repeat field takes text once the password has 8 characters, so the
  // password goes in first. The repeat field's check is the last to run and decides the shared
  // warning, so a test that wants another field's warning must type that field again afterwards.
  void FillRegistration(const std::string& name, const std::string& email, const std::string& password,
                        const std::string& again) {
    Type("RegisterNameInputField", name);
    Type("RegisterEmailInputField", email);
    Type("RegisterPasswordInputField", password);
    Type("RegisterConformPasswordInputField", again);
  }

  // Set by LogOutToAuthentication and empty in tests that skip it. Comparing against it tells a
  // return to the device's account from a sign-in to another one.
  std::string devicePlayer;
};

// Repeats the steps of LogOutToAuthentication by hand, because that helper runs both frames at
// once and the state between the opening and the refusal is what the first half checks.
TEST_F(AuthenticationTest, AfterLogoutTheEmptyAttemptFailsAndTheLoginPageStays) {
  LaunchToHome();
  H().Press("LogoutButton");
  H().Press("ProceedUserLogoutButton");
  H().Frames(1);  // the opening
  EXPECT_TRUE(H().Shown("Loading_Page"));
  EXPECT_TRUE(H().Shown("Login_Page"));
  for (const char* page : {"Register_Page", "Please_Wait_Page", "Login_Email_And_Password_Incorrect_Page",
                           "Register_User_Already_Exists_Page"})
    EXPECT_FALSE(H().Shown(page)) << page;
  EXPECT_FALSE(H().Obj("RegisterConformPasswordInputField").Interactable());

  H().Frames(1);  // the refusal
  EXPECT_FALSE(H().Shown("Loading_Page"));
  EXPECT_TRUE(H().Logged("Login Failed"));
  auto attempts = H().Backend().CallsOf("LoginWithEmail");
  // The screen sends its automatic attempt even with nothing stored. Exactly one is expected, and
  // other tests build on that when they look at the second call or count two failures.
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].request["email"], "");
  EXPECT_EQ(attempts[0].request["password"], "");
  EXPECT_EQ(attempts[0].request["titleId"], "HILO7D");
  EXPECT_EQ(H().Backend().ClientTitleId(), "HILO7D");
  // Five seconds outlast both the one-second wait after an automatic sign-in and the three-second
  // wait after a button press, so a delayed change of screen would show up here.
  H().AdvanceGame(5);
  EXPECT_EQ(H().Screen(), "AuthenticationScene");
}

TEST_F(AuthenticationTest, StoredCredentialsSignInByThemselvesAndGoHomeAfterOneSecond) {
  const std::string id = H().Backend().CreateEmailAccount("stored.player@mail.example", "kept-password");
  // 77 marks this account: seeing it on the home screen later shows that the balance belongs to
  // the e-mail player and not to the device player who signed in at launch.
  H().Backend().SetBalanceOf(id, "CO", 77);
  LaunchToHome();
  // Both entries must be in place before the screen opens, since its opening attempt uses them.
  // There is no logout here, so SavePlayfabId still holds the device player until this sign-in
  // replaces it.
  H().Store().SetString("SaveUserEmail", "stored.player@mail.example");
  Credentials().Set("SaveUserPassword", "kept-password");
  H().Rt().OpenScreen("AuthenticationScene");
  H().Frames(2);
  EXPECT_TRUE(H().Logged("Successfully login"));
  EXPECT_TRUE(H().Shown("Loading_Page"));
  // 0.9 s stays short of the one-second wait and the next 0.2 s brings the total to 1.1 s, just
  // past it.
  H().AdvanceGame(0.9);
  EXPECT_EQ(H().Screen(), "AuthenticationScene");
  H().AdvanceGame(0.2);
  ASSERT_EQ(H().Screen(), "HomeScene");
  // The home screen reads its player from the store: the one this sign-in returned.
  EXPECT_EQ(H().Store().GetString("SavePlayfabId"), id);
  H().Frames(2);
  EXPECT_EQ(H().Text("nameTextValue"), id);
  EXPECT_EQ(H().Text("coinsTextValue"), "77");
}

// The name becomes the end of the test's name, so it must be unique in the list and made of
// letters, digits or underscores.
struct EmailCase {
  const char* name;
  const char* email;
  bool passes;
};
// GoogleTest finds this through the argument's namespace, so it has to stay beside the struct.
// Failure messages then show the case's name instead of the struct's raw bytes.
void PrintTo(const EmailCase& c, std::ostream* os) { *os << c.name; }

// The base fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in Test a second time.
class EmailRuleTest : public AuthenticationTest, public ::testing::WithParamInterface<EmailCase> {};

// Both pages use the rule; the login button follows it within half a second.
TEST_P(EmailRuleTest, WarningAndButtonsFollowTheRule) {
  const EmailCase& c = GetParam();
  // Checks the rule on its own first, so a failure here points at the rule and a failure further
  // down at the way a page applies it.
  EXPECT_EQ(PassesEmailRule(c.email), c.passes);
  LogOutToAuthentication();
  Type("LoginEmailInputField", c.email);
  EXPECT_EQ(H().Shown("Login_Warning_Image"), !c.passes);
  EXPECT_EQ(H().Text("loginWarningText"), c.passes ? "" : "Please enter valid 'Email Address'.");
  ButtonCheck();
  // No password has been typed at this point, so the e-mail alone decides the login button.
  EXPECT_EQ(Enabled("Login_Button"), c.passes);

  H().Press("GoToRegisterPageButton");
  // Name and passwords are valid in each case, which leaves the e-mail as the one thing that can
  // hold the register button back.
  FillRegistration("Ann", c.email, "password1", "password1");
  Type("RegisterEmailInputField", c.email);  // the e-mail check runs last
  EXPECT_EQ(H().Shown("Register_Warning_Image"), !c.passes);
  EXPECT_EQ(H().Text("registerWarningText"), c.passes ? "" : "Please enter valid 'Email Address'.");
  ButtonCheck();
  EXPECT_EQ(Enabled("Register_Button"), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Emails, EmailRuleTest,
                         ::testing::Values(EmailCase{"twelveCharacters", "ab@cdefg.com", false},
                                           EmailCase{"thirteenCharacters", "abc@cdefg.com", true},
                                           EmailCase{"noAt", "abcdefghij.example.com", false},
                                           EmailCase{"noDot", "abcdefghij@examplecom", false},
                                           EmailCase{"dotBeforeAt", "a.bcdefghij@examplecom", true},
                                           EmailCase{"empty", "", false},
                                           // characters, not bytes: 12 letters, one of them two bytes
                                           EmailCase{"twelveCharactersThirteenBytes", "\xc3\xa9" "b@cdefg.com", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthenticationTest, RegistrationChecksShareOneWarningAndGateTheButton) {
  LogOutToAuthentication();
  H().Press("GoToRegisterPageButton");
  EXPECT_FALSE(H().Shown("Login_Page"));
  ASSERT_TRUE(H().Shown("Register_Page"));

  Type("RegisterNameInputField", "Al");
  EXPECT_TRUE(H().Shown("Register_Warning_Image"));
  EXPECT_EQ(H().Text("registerWarningText"), "'Name' atleast of three characters long.");
  // The name is still too short here, yet the warning goes away. An empty warning therefore does
  // not mean the form is complete; the button check looks at the fields again by itself.
  Type("RegisterEmailInputField", "player.one@mail.example");
  EXPECT_FALSE(H().Shown("Register_Warning_Image"));  // the last check run decides
  EXPECT_EQ(H().Text("registerWarningText"), "");

  // The password-again field opens at 8 characters.
  Type("RegisterPasswordInputField", "1234567");
  EXPECT_EQ(H().Text("registerWarningText"), "'Password' atleast of Eight characters long.");
  EXPECT_FALSE(H().Obj("RegisterConformPasswordInputField").Interactable());
  Type("RegisterConformPasswordInputField", "1234567");  // not editable: nothing is typed
  EXPECT_EQ(H().Text("RegisterConformPasswordInputField"), "");
  Type("RegisterPasswordInputField", "12345678");
  EXPECT_TRUE(H().Obj("RegisterConformPasswordInputField").Interactable());
  EXPECT_EQ(H().Text("registerWarningText"), "");

  Type("RegisterConformPasswordInputField", "12345679");
  EXPECT_EQ(H().Text("registerWarningText"), " 'Password' & 'Conform Password' both must be match.");
  Type("RegisterConformPasswordInputField", "12345678");
  EXPECT_EQ(H().Text("registerWarningText"), "");

  // A two-character name keeps the button disabled; three enable it.
  ButtonCheck();
  EXPECT_FALSE(Enabled("Register_Button"));
  Type("RegisterNameInputField", "Ali");
  ButtonCheck();
  EXPECT_TRUE(Enabled("Register_Button"));
  // The match is exact.
  Type("RegisterPasswordInputField", "12345678X");
  // "12345678X" has 9 characters and passes the length check, so the difference from the untouched
  // repeat field is what disables the button.
  ButtonCheck();
  EXPECT_FALSE(Enabled("Register_Button"));
  Type("RegisterPasswordInputField", "12345678");
  ButtonCheck();
  EXPECT_TRUE(Enabled("Register_Button"));

  H().Press("GoToLoginPageButton");
  EXPECT_TRUE(H().Shown("Login_Page"));
  EXPECT_FALSE(H().Shown("Register_Page"));
}

TEST_F(AuthenticationTest, SignInSendsTheLowerCasedEmailStoresItAndGoesHomeAfterThreeSeconds) {
  const std::string id = H().Backend().CreateEmailAccount("mixed.case@mail.example", "Secret-Pass1", "Mia");
  H().Backend().SetBalanceOf(id, "CO", 321);
  H().Backend().SetBalanceOf(id, "ST", 4);
  LogOutToAuthentication();
  Type("LoginEmailInputField", "Mixed.Case@Mail.Example");
  Type("LoginPasswordInputField", "Secret-Pass1");
  ButtonCheck();
  H().Press("Login_Button");
  EXPECT_TRUE(H().Shown("Please_Wait_Page"));
  auto calls = H().Backend().CallsOf("LoginWithEmail");
  // Index 0 is the empty attempt of the opening and index 1 the button's. The call is recorded at
  // the press, before the frame that brings the answer.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].request["email"], "mixed.case@mail.example");
  EXPECT_EQ(calls[1].request["password"], "Secret-Pass1");

  H().Frames(1);  // the answer
  EXPECT_TRUE(H().Logged("Successfully login"));
  EXPECT_EQ(H().Store().GetString("SaveUserEmail"), "mixed.case@mail.example");
  EXPECT_EQ(Credentials().Get("SaveUserPassword"), "Secret-Pass1");
  EXPECT_EQ(H().Store().GetString("SavePlayfabId"), id);
  H().AdvanceGame(2.9);
  EXPECT_EQ(H().Screen(), "AuthenticationScene");
  EXPECT_TRUE(H().Shown("Please_Wait_Page"));
  H().AdvanceGame(0.2);
  ASSERT_EQ(H().Screen(), "HomeScene");
  H().Frames(2);
  // The home screen shows the player id, although the account was created with the display name
  // "Mia".
  EXPECT_EQ(H().Text("nameTextValue"), id);
  EXPECT_EQ(H().Text("coinsTextValue"), "321");
  EXPECT_EQ(H().Text("staminasTextValue"), "4");

  // The password is kept only in the credential store and never logged.
  EXPECT_FALSE(H().Store().HasKey("SaveUserPassword"));
  for (const auto& line : H().Host().GetLog().Lines())
    EXPECT_EQ(line.text.find("Secret-Pass1"), std::string::npos) << line.text;
}

// The name does more than label the case: the test compares it with "backendDown" to decide
// whether to inject a failure, so renaming that case means changing both places.
struct LoginFailure {
  const char* name;
  const char* email;
  const char* password;
};
void PrintTo(const LoginFailure& c, std::ostream* os) { *os << c.name; }

class LoginFailureTest : public AuthenticationTest, public ::testing::WithParamInterface<LoginFailure> {};

// Every refusal shows the one error page, three seconds later; nothing is stored.
TEST_P(LoginFailureTest, ShowsTheErrorPageAfterThreeSeconds) {
  H().Backend().CreateEmailAccount("known.player@mail.example", "right-password");
  LogOutToAuthentication();
  // Armed after the logout helper, because the opening's empty attempt is a LoginWithEmail call
  // too and would use up the failure meant for the button.
  if (std::string(GetParam().name) == "backendDown")
    H().Backend().FailNext("LoginWithEmail", BackendErrorCode::ServiceUnavailable);
  Type("LoginEmailInputField", GetParam().email);
  Type("LoginPasswordInputField", GetParam().password);
  ButtonCheck();
  ASSERT_TRUE(Enabled("Login_Button"));  // the password plays no part
  H().Press("Login_Button");
  H().Frames(1);
  EXPECT_EQ(H().LogCount("Login Failed"), 2);  // the opening's attempt and this one
  H().AdvanceGame(2.9);
  EXPECT_TRUE(H().Shown("Please_Wait_Page"));
  EXPECT_FALSE(H().Shown("Login_Email_And_Password_Incorrect_Page"));
  H().AdvanceGame(0.2);
  EXPECT_FALSE(H().Shown("Please_Wait_Page"));
  EXPECT_TRUE(H().Shown("Login_Email_And_Password_Incorrect_Page"));
  // The fallback "none" tells an absent entry from an empty one: the entries exist after the
  // refusal and hold empty strings.
  EXPECT_EQ(H().Store().GetString("SaveUserEmail", "none"), "");
  EXPECT_EQ(H().Store().GetString("SavePlayfabId", "none"), "");
  EXPECT_EQ(Credentials().Get("SaveUserPassword"), "");

  H().Press("Login_Error_Ok_Button");
  EXPECT_FALSE(H().Shown("Login_Email_And_Password_Incorrect_Page"));
  EXPECT_EQ(H().Text("LoginEmailInputField"), GetParam().email);  // kept for a new attempt
  EXPECT_EQ(H().Screen(), "AuthenticationScene");
}

// The empty password reaches the backend because the button ignores that field. "backendDown" uses
// correct credentials, so the injected failure is the one possible cause of its refusal.
INSTANTIATE_TEST_SUITE_P(
    Failures, LoginFailureTest,
    ::testing::Values(LoginFailure{"wrongPassword", "known.player@mail.example", "wrong-password"},
                      LoginFailure{"unknownEmail", "nobody.here@mail.example", "right-password"},
                      LoginFailure{"emptyPassword", "known.player@mail.example", ""},
                      LoginFailure{"backendDown", "known.player@mail.example", "right-password"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthenticationTest, RegistrationKeepsNameAndPasswordCaseAndGoesHome) {
  LogOutToAuthentication();
  H().Press("GoToRegisterPageButton");
  FillRegistration("Zoë Hart", "New.Player@Mail.Example", "Pass-Word-9", "Pass-Word-9");
  ButtonCheck();
  H().Press("Register_Button");
  EXPECT_TRUE(H().Shown("Please_Wait_Page"));
  auto calls = H().Backend().CallsOf("RegisterAccount");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request["displayName"], "Zoë Hart");
  EXPECT_EQ(calls[0].request["email"], "new.player@mail.example");
  EXPECT_EQ(calls[0].request["password"], "Pass-Word-9");
  EXPECT_EQ(calls[0].request["requireBothUsernameAndEmail"], false);
  EXPECT_EQ(calls[0].request["titleId"], "HILO7D");

  H().Frames(1);
  EXPECT_TRUE(H().Logged("Successfully Registered"));
  // Registration creates the id, so the test asks the backend for it; it must differ from the
  // device's player, which shows that a separate account was made.
  const std::string id = H().Backend().SignedInPlayer();  // the new account stays signed in
  EXPECT_NE(id, devicePlayer);
  EXPECT_EQ(H().Store().GetString("SavePlayfabId"), id);
  EXPECT_EQ(H().Store().GetString("SaveUserEmail"), "new.player@mail.example");
  EXPECT_EQ(Credentials().Get("SaveUserPassword"), "Pass-Word-9");
  H().AdvanceGame(2.9);
  EXPECT_EQ(H().Screen(), "AuthenticationScene");
  H().AdvanceGame(0.2);
  ASSERT_EQ(H().Screen(), "HomeScene");
  H().Frames(2);
  EXPECT_EQ(H().Text("nameTextValue"), id);
  EXPECT_EQ(H().Text("staminasTextValue"), "10");
}

TEST_F(AuthenticationTest, RefusedRegistrationShowsItsErrorPageAfterThreeSeconds) {
  H().Backend().CreateEmailAccount("taken.address@mail.example", "whatever1");
  LogOutToAuthentication();
  H().Press("GoToRegisterPageButton");
  // The entries pass each check on the page, so the button is enabled and the refusal comes from
  // the backend, which already has the address.
  FillRegistration("Sam", "taken.address@mail.example", "password-1", "password-1");
  ButtonCheck();
  H().Press("Register_Button");
  H().Frames(1);
  EXPECT_TRUE(H().Logged("Registration Failed"));
  EXPECT_TRUE(H().Logged("EmailAddressNotAvailable"));
  H().AdvanceGame(2.9);
  EXPECT_FALSE(H().Shown("Register_User_Already_Exists_Page"));
  H().AdvanceGame(0.2);
  EXPECT_FALSE(H().Shown("Please_Wait_Page"));
  EXPECT_TRUE(H().Shown("Register_User_Already_Exists_Page"));
  EXPECT_EQ(H().Store().GetString("SavePlayfabId", "none"), "");
  H().Press("Register_Error_Ok_Button");
  EXPECT_FALSE(H().Shown("Register_User_Already_Exists_Page"));
  EXPECT_TRUE(H().Shown("Register_Page"));
}

// The error page says which cause the backend gave, and the layout's own text for the rest.
TEST_F(AuthenticationTest, TheRegistrationErrorPageSaysWhichCause) {
  LogOutToAuthentication();
  H().Press("GoToRegisterPageButton");
  // Taken before the first failure, while the label still holds the layout's text, because the
  // causes below replace it.
  const std::string generic = H().Text("Register_Error_Text");
  const struct {
    BackendErrorCode code;
    const char* says;
  } cases[] = {{BackendErrorCode::InvalidEmailAddress, "did not take this e-mail address"},
               {BackendErrorCode::EmailAddressNotAvailable, "already has an account"},
               {BackendErrorCode::Timeout, "could not reach its server"},
               {BackendErrorCode::AccessDenied, ""}};
  // The order of the cases counts: AccessDenied comes last, after three causes have changed the
  // label, so it also proves that the layout's text is put back and not left over from the cause
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(BackendErrorName(c.code)));
    H().Backend().FailNext("RegisterAccount", c.code);
    FillRegistration("Sam", "sam.player@mail.example", "password-1", "password-1");
    ButtonCheck();
    H().Press("Register_Button");
    // 3.2 s covers the answer and the three-second wait in one step.
    H().AdvanceGame(3.2);
    ASSERT_TRUE(H().Shown("Register_User_Already_Exists_Page"));
    // An empty string in the table stands for a cause without a text of its own, which must show
    // the generic one.
    if (*c.says)
      EXPECT_NE(H().Text("Register_Error_Text").find(c.says), std::string::npos) << H().Text("Register_Error_Text");
    else
      EXPECT_EQ(H().Text("Register_Error_Text"), generic);
    H().Press("Register_Error_Ok_Button");
  }
}

// Every way off the screen ends with a signed-in player on the home screen.
TEST_F(AuthenticationTest, BackKeyStepsBackAndLeavesThroughTheDeviceSignIn) {
  LogOutToAuthentication();
  H().Press("GoToRegisterPageButton");
  H().Back();
  EXPECT_TRUE(H().Shown("Login_Page"));
  EXPECT_FALSE(H().Shown("Register_Page"));

  // While a sign-in runs the key waits; an error page closes first.
  Type("LoginEmailInputField", "nobody.here@mail.example");
  ButtonCheck();
  H().Press("Login_Button");
  H().Back();
  EXPECT_EQ(H().Screen(), "AuthenticationScene");
  H().AdvanceGame(3.1);
  ASSERT_TRUE(H().Shown("Login_Email_And_Password_Incorrect_Page"));
  H().Back();
  EXPECT_FALSE(H().Shown("Login_Email_And_Password_Incorrect_Page"));
  EXPECT_EQ(H().Screen(), "AuthenticationScene");

  // With the login page showing and no error page open, this press leaves the screen.
  H().Back();
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  // One opening is the launch and the other is the way back, so leaving runs the start screen and
  // its device sign-in again instead of going straight home.
  EXPECT_EQ(Opens("StartScene"), 2);
  H().Frames(2);
  EXPECT_EQ(H().Store().GetString("SavePlayfabId"), devicePlayer);
  EXPECT_EQ(H().Text("nameTextValue"), devicePlayer);
  EXPECT_EQ(H().Text("staminasTextValue"), "10");
}

TEST_F(AuthenticationTest, DeviceAccountButtonSignsTheDeviceInAgain) {
  LogOutToAuthentication();
  H().Press("ContinueWithDeviceAccountButton");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  H().Frames(2);
  // The same id as before the logout: the device gets its existing account back, not a new one.
  EXPECT_EQ(H().Text("nameTextValue"), devicePlayer);
}

}  // namespace
}  // namespace hilo::test
