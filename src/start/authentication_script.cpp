/*
 * Runs the sign-in screen: it first tries the stored e-mail and password, and otherwise lets the
 * player log in, register or go on to StartScene. Backend answers come back through callbacks; a
 * success stores the player and opens HomeScene after a delay, while a failed login or
 * registration swaps the wait page for an error page. Which pages are active is the screen's
 * state, and the back key acts on it. The field handlers mainly show warnings, while a polling
 * routine enables the login and register buttons. OnCreated must run before the rest, since it
 * fills the object pointers they use.
 */
#include "start/authentication_script.h"

#include "platform/credential_store.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

namespace {

// E-mail addresses are kept and sent in lower case; only ASCII letters change, so an address
// with other letters reaches the backend as typed there.
std::string LowerCase(std::string s) {
  // The bytes of a multi-byte UTF-8 character are all 0x80 or above, outside A to Z, so they pass
  // through unchanged.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void Show(Object* o) { o->SetActive(true); }
void Hide(Object* o) { o->SetActive(false); }

}  // namespace

// Counts UTF-8 code points by skipping continuation bytes, whose top two bits are 10. An "é"
// stored as C3 A9 counts once: C3 masks to C0 and is counted, A9 masks to 80 and is not.
size_t CharacterCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool PassesEmailRule(const std::string& email) {
  return email.find('@') != std::string::npos && email.find('.') != std::string::npos && CharacterCount(email) >= 13;
}

void AuthenticationScript::OnCreated() {
  // The other methods use these pointers without a null check. Register_Error_Text is not among
  // them; OnRegisterFailure looks it up itself, because a layout may lack it.
  Login_Page = &Ref("Login_Page");
  Register_Page = &Ref("Register_Page");
  Loading_Page = &Ref("Loading_Page");
  Please_Wait_Page = &Ref("Please_Wait_Page");
  Login_Email_And_Password_Incorrect_Page = &Ref("Login_Email_And_Password_Incorrect_Page");
  Register_User_Already_Exists_Page = &Ref("Register_User_Already_Exists_Page");
  Login_Warning_Image = &Ref("Login_Warning_Image");
  loginWarningText = &Ref("loginWarningText");
  Register_Warning_Image = &Ref("Register_Warning_Image");
  registerWarningText = &Ref("registerWarningText");
  LoginEmailInputField = &Ref("LoginEmailInputField");
  LoginPasswordInputField = &Ref("LoginPasswordInputField");
  RegisterNameInputField = &Ref("RegisterNameInputField");
  RegisterEmailInputField = &Ref("RegisterEmailInputField");
  RegisterPasswordInputField = &Ref("RegisterPasswordInputField");
  RegisterConformPasswordInputField = &Ref("RegisterConformPasswordInputField");
  Login_Button = &Ref("Login_Button");
  Register_Button = &Ref("Register_Button");
}

void AuthenticationScript::OnStart() {
  // 1.
  Show(Login_Page);
  Hide(Register_Page);
  Hide(Please_Wait_Page);
  Hide(Login_Email_And_Password_Incorrect_Page);
  Hide(Register_User_Already_Exists_Page);
  // Stays locked until RegisterPasswordLengthValidation has seen a password of at least 8
  // characters.
  RegisterConformPasswordInputField->SetInteractable(false);
  // 2.
  StartRoutine("CheckingCondition", CheckingCondition());
  // 3.
  DoLoginOnStart();
}

void AuthenticationScript::PublishHandlers(Handlers& h) {
  h.Add("LoginEmailValidation", [this] { LoginEmailValidation(); });
  h.Add("LoginButton", [this] { LoginButton(); });
  h.Add("LoginErrorOkButton", [this] { LoginErrorOkButton(); });
  h.Add("GoToRegisterPageButton", [this] { GoToRegisterPageButton(); });
  h.Add("GoToLoginPageButton", [this] { GoToLoginPageButton(); });
  h.Add("RegisterNameLengthValidation", [this] { RegisterNameLengthValidation(); });
  h.Add("RegisterEmailValidation", [this] { RegisterEmailValidation(); });
  h.Add("RegisterPasswordLengthValidation", [this] { RegisterPasswordLengthValidation(); });
  h.Add("RegisterPasswordMatchingValidation", [this] { RegisterPasswordMatchingValidation(); });
  h.Add("RegisterButton", [this] { RegisterButton(); });
  h.Add("RegisterErrorOkButton", [this] { RegisterErrorOkButton(); });
  h.Add("ContinueWithDeviceAccountButton", [this] { ContinueWithDeviceAccountButton(); });
}

// The back key steps back the way a player came: off an error page, from registration to the
// login page, and from the login page to the device's own account. Never to the home screen
// directly: after a logout no player is stored there. While a request runs it waits.
void AuthenticationScript::OnUpdate() {
  if (!GetRuntime().BackKeyDown() || WaitShown()) return;
  // The error pages are tested first because they appear while the login or registration page
  // beneath is still active; testing Register_Page first would leave its error page open.
  if (Login_Email_And_Password_Incorrect_Page->ActiveSelf()) {
    LoginErrorOkButton();
  } else if (Register_User_Already_Exists_Page->ActiveSelf()) {
    RegisterErrorOkButton();
  } else if (Register_Page->ActiveSelf()) {
    GoToLoginPageButton();
  } else {
    ContinueWithDeviceAccountButton();
  }
}

// This outlasts the request itself. After a success nothing here hides the page that is up, so the
// back key stays without effect until HomeScene opens; after a failed login or registration it
// does so for the 3 seconds before the error page.
bool AuthenticationScript::WaitShown() const { return Loading_Page->ActiveSelf() || Please_Wait_Page->ActiveSelf(); }

std::string AuthenticationScript::TitleId() const { return Setting<std::string>("titleId", ""); }

// ---- button states ----

Task AuthenticationScript::CheckingCondition() {
  // Polls the fields rather than reacting to edits, so a button can lag behind the typed text by
  // about half a second.
  for (;;) {
    co_await Wait(0.5);
    LoginCondition();
    RegisterCondition();
  }
}

void AuthenticationScript::LoginCondition() {
  // Only the e-mail is tested; an empty password does not disable the button and is left to the
  // backend to judge.
  Login_Button->SetInteractable(PassesEmailRule(LoginEmailInputField->Text()));
}

void AuthenticationScript::RegisterCondition() {
  const std::string& password = RegisterPasswordInputField->Text();
  // The limits of 3 and 8 characters are repeated in the validation handlers that show the
  // warnings; change both together, or a field could show no warning while the button stays
  // disabled.
  Register_Button->SetInteractable(CharacterCount(RegisterNameInputField->Text()) >= 3 &&
                                   PassesEmailRule(RegisterEmailInputField->Text()) &&
                                   CharacterCount(password) >= 8 &&
                                   RegisterConformPasswordInputField->Text() == password);
}

// ---- automatic sign-in ----

void AuthenticationScript::DoLoginOnStart() {
  // Covers the login page and makes WaitShown true, so the back key cannot leave while the
  // automatic attempt runs.
  Show(Loading_Page);
  LoginWithEmailRequest request;
  request.titleId = TitleId();
  // These are the keys StoreAndGoHome writes. Whether anything is stored is not checked first; a
  // refused attempt ends in the failure handler, which uncovers the login page.
  request.email = Svc().store->GetString("SaveUserEmail", "");
  request.password = Svc().credentials->Get("SaveUserPassword");
  Svc().backend->SetTitleId(request.titleId);
  Svc().backend->LoginWithEmail(
      request, Guard([this](const LoginResult& r) { OnStartLoginWithEmailAddressSuccess(r); }),
      Guard([this](const BackendError& e) { OnStartLoginWithEmailAddressFailure(e); }));
}

void AuthenticationScript::OnStartLoginWithEmailAddressSuccess(const LoginResult& result) {
  Svc().log->Info("Successfully login");
  // The home screen reads its player from the store; the logout left it empty, so the player
  // this sign-in returned is kept (the stored e-mail and password are already there).
  playerId = result.playerId;
  Svc().store->SetString("SavePlayfabId", playerId);
  // The loading page stays up during this second, which is shorter than the 3 seconds after a
  // sign-in by hand.
  StartRoutine("OpenHomeAfter", OpenHomeAfter(1.0));
}

void AuthenticationScript::OnStartLoginWithEmailAddressFailure(const BackendError& /*error*/) {
  Svc().log->Warning("Login Failed");
  // The player did not ask for this attempt, so it brings up no error page: the login page OnStart
  // made active is simply uncovered.
  Hide(Loading_Page);
}

// ---- login page ----

void AuthenticationScript::SetLoginWarning(bool pass, const char* message) {
  Login_Warning_Image->SetActive(!pass);
  loginWarningText->SetText(pass ? "" : message);
}

void AuthenticationScript::SetRegisterWarning(bool pass, const char* message) {
  // All four registration checks share this image and text, so they show the result of whichever
  // check ran last. Register_Button does not depend on them, as RegisterCondition tests every
  // field itself.
  Register_Warning_Image->SetActive(!pass);
  registerWarningText->SetText(pass ? "" : message);
}

void AuthenticationScript::LoginEmailValidation() {
  SetLoginWarning(PassesEmailRule(LoginEmailInputField->Text()), kEmailWarning);
}

void AuthenticationScript::LoginButton() {
  Show(Please_Wait_Page);
  loginEmail = LowerCase(LoginEmailInputField->Text());
  loginPassword = LoginPasswordInputField->Text();
  LoginWithEmailRequest request;
  request.titleId = TitleId();
  request.email = loginEmail;
  request.password = loginPassword;
  Svc().backend->SetTitleId(request.titleId);
  Svc().backend->LoginWithEmail(request, Guard([this](const LoginResult& r) { OnLoginWithEmailAddressSuccess(r); }),
                                Guard([this](const BackendError& e) { OnLoginWithEmailAddressFailure(e); }));
}

void AuthenticationScript::OnLoginWithEmailAddressSuccess(const LoginResult& result) {
  Svc().log->Info("Successfully login");
  // What was sent is what signed in; the inputs could have changed since the button press.
  StoreAndGoHome(loginEmail, loginPassword, result.playerId);
}

void AuthenticationScript::OnLoginWithEmailAddressFailure(const BackendError& /*error*/) {
  Svc().log->Warning("Login Failed");
  // The wait page stays up for now; the routine takes it down just before the error page appears.
  StartRoutine("ShowErrorPageAfterWait", ShowErrorPageAfterWait(Login_Email_And_Password_Incorrect_Page));
}

// The login page was never hidden, so removing the error page is enough to return to it.
void AuthenticationScript::LoginErrorOkButton() { Hide(Login_Email_And_Password_Incorrect_Page); }

void AuthenticationScript::GoToRegisterPageButton() {
  Hide(Login_Page);
  Show(Register_Page);
}

void AuthenticationScript::GoToLoginPageButton() {
  Hide(Register_Page);
  Show(Login_Page);
}

// ---- registration page ----

void AuthenticationScript::RegisterNameLengthValidation() {
  SetRegisterWarning(CharacterCount(RegisterNameInputField->Text()) >= 3, kNameWarning);
}

void AuthenticationScript::RegisterEmailValidation() {
  SetRegisterWarning(PassesEmailRule(RegisterEmailInputField->Text()), kEmailWarning);
}

void AuthenticationScript::RegisterPasswordLengthValidation() {
  const bool pass = CharacterCount(RegisterPasswordInputField->Text()) >= 8;
  SetRegisterWarning(pass, kPasswordWarning);
  // The confirmation field follows the length check both ways: cutting the password from 8
  // characters to 7 locks it again.
  RegisterConformPasswordInputField->SetInteractable(pass);
}

void AuthenticationScript::RegisterPasswordMatchingValidation() {
  // Compares only when this handler is called. If the password is edited afterwards,
  // RegisterCondition still notices the mismatch on its next pass and disables the button.
  SetRegisterWarning(RegisterConformPasswordInputField->Text() == RegisterPasswordInputField->Text(),
                     kPasswordMatchWarning);
}

void AuthenticationScript::RegisterButton() {
  Show(Please_Wait_Page);
  // Kept in members because the answer comes later: OnRegisterSuccess stores the e-mail and
  // password that were sent, not what the fields hold by then. The name goes out as typed; only
  // the e-mail is lower-cased.
  RegisterName = RegisterNameInputField->Text();
  RegisterEmail = LowerCase(RegisterEmailInputField->Text());
  RegisterPassword = RegisterPasswordInputField->Text();
  RegisterAccountRequest request;
  request.titleId = TitleId();
  request.displayName = RegisterName;
  request.email = RegisterEmail;
  request.password = RegisterPassword;
  // The request carries an e-mail and a display name but sets no username, so it must not demand
  // both.
  request.requireBothUsernameAndEmail = false;
  Svc().backend->SetTitleId(request.titleId);
  Svc().backend->RegisterAccount(request, Guard([this](const LoginResult& r) { OnRegisterSuccess(r); }),
                                 Guard([this](const BackendError& e) { OnRegisterFailure(e); }));
}

void AuthenticationScript::OnRegisterSuccess(const LoginResult& result) {
  Svc().log->Info("Successfully Registered");
  // The registration answer already carries the player id, so no separate login follows.
  StoreAndGoHome(RegisterEmail, RegisterPassword, result.playerId);
}

namespace {
// What the registration error page says for the backend's answer; "" keeps the layout's own
// text, which covers every other cause.
std::string RegisterErrorText(BackendErrorCode code) {
  switch (code) {
    case BackendErrorCode::EmailAddressNotAvailable:
      return "This e-mail address already has an account. Sign in with it instead.";
    case BackendErrorCode::InvalidEmailAddress:
      return "The server did not take this e-mail address. Check it and try again.";
    case BackendErrorCode::InvalidPassword:
      return "The server did not take this password. Pick another, 8 characters or more.";
    case BackendErrorCode::InvalidRequest:
    case BackendErrorCode::InvalidParams:
      return "The server did not take these details. Check them and try again.";
    case BackendErrorCode::RateLimitExceeded:
      return "Too many tries for now. Wait a minute and try again.";
    // Network trouble and the server's own failures share one text, since changing the typed
    // details would help with neither.
    case BackendErrorCode::ConnectionError:
    case BackendErrorCode::Timeout:
    case BackendErrorCode::ServiceUnavailable:
    case BackendErrorCode::InternalServerError:
      return "The game could not reach its server. Check the network and try again.";
    default:
      return "";
  }
}
}  // namespace

void AuthenticationScript::OnRegisterFailure(const BackendError& error) {
  Svc().log->Warning("Registration Failed");
  Svc().log->Warning(error.Name());
  // The page says which cause it was, where the layout gives it a text to say it in.
  if (Object* text = GetScreen().Find("Register_Error_Text")) {
    // Saved once, before the first overwrite. If an address already in use fails first and a cause
    // without its own text comes next, the layout's wording is restored instead of the old message
    // staying. The text is set here, 3 seconds before the page shows.
    if (registerErrorGeneric_.empty()) registerErrorGeneric_ = text->Text();
    const std::string cause = RegisterErrorText(error.code);
    text->SetText(cause.empty() ? registerErrorGeneric_ : cause);
  }
  StartRoutine("ShowErrorPageAfterWait", ShowErrorPageAfterWait(Register_User_Already_Exists_Page));
}

void AuthenticationScript::RegisterErrorOkButton() { Hide(Register_User_Already_Exists_Page); }

// ---- leaving ----

void AuthenticationScript::StoreAndGoHome(const std::string& email, const std::string& password,
                                          const std::string& player) {
  // All three values are written before the delay starts, so they are in place when HomeScene
  // opens. The password goes to the credential store, apart from the e-mail and player id in the
  // local store; DoLoginOnStart reads the e-mail and password back under these same keys.
  playerId = player;
  Svc().store->SetString("SaveUserEmail", email);
  Svc().credentials->Set("SaveUserPassword", password);
  Svc().store->SetString("SavePlayfabId", playerId);
  StartRoutine("OpenHomeAfter", OpenHomeAfter(3.0));
}

Task AuthenticationScript::OpenHomeAfter(double seconds) {
  co_await Wait(seconds);
  GetRuntime().OpenScreen("HomeScene");
}

Task AuthenticationScript::ShowErrorPageAfterWait(Object* errorPage) {
  co_await Wait(3.0);
  // There is no wait between these two steps, so the back key does not become active with neither
  // page showing.
  Hide(Please_Wait_Page);
  Show(errorPage);
}

// Leaves the stored e-mail, password and player id as they are. OnUpdate also comes here for the
// back key on the login page.
void AuthenticationScript::ContinueWithDeviceAccountButton() { GetRuntime().OpenScreen("StartScene"); }

}  // namespace hilo
