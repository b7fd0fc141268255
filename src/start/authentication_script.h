#pragma once
// The e-mail account screen: an automatic sign-in with the stored credentials, then the login
// and registration pages with their checks, waits and error pages. Every way off the screen
// leads to a signed-in player: a successful sign-in or registration opens the home screen, and
// the back key / the device-account button go through the start screen's device sign-in.
#include <string>

#include "runtime/component.h"
#include "wallet/backend.h"

namespace hilo {

// Warning texts of the checks, exactly as the player reads them.
inline constexpr const char* kEmailWarning = "Please enter valid 'Email Address'.";
inline constexpr const char* kNameWarning = "'Name' atleast of three characters long.";
inline constexpr const char* kPasswordWarning = "'Password' atleast of Eight characters long.";
inline constexpr const char* kPasswordMatchWarning = " 'Password' & 'Conform Password' both must be match.";

// The e-mail rule of both pages: an "@" and a "." anywhere, and at least 13 characters.
bool PassesEmailRule(const std::string& email);
// Characters, not bytes: a name typed with accents counts as the player sees it.
size_t CharacterCount(const std::string& text);

class AuthenticationScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnUpdate() override;
  void PublishHandlers(Handlers& handlers) override;

  Task CheckingCondition();
  void LoginCondition();
  void RegisterCondition();

  void DoLoginOnStart();
  void OnStartLoginWithEmailAddressSuccess(const LoginResult& result);
  void OnStartLoginWithEmailAddressFailure(const BackendError& error);

  void LoginEmailValidation();
  void LoginButton();
  void OnLoginWithEmailAddressSuccess(const LoginResult& result);
  void OnLoginWithEmailAddressFailure(const BackendError& error);
  void LoginErrorOkButton();
  void GoToRegisterPageButton();
  void GoToLoginPageButton();

  void RegisterNameLengthValidation();
  void RegisterEmailValidation();
  void RegisterPasswordLengthValidation();
  void RegisterPasswordMatchingValidation();
  void RegisterButton();
  void OnRegisterSuccess(const LoginResult& result);
  void OnRegisterFailure(const BackendError& error);
  void RegisterErrorOkButton();

  // Leaves without an e-mail account: the start screen signs the device in and goes home.
  void ContinueWithDeviceAccountButton();

  // The last attempts.
  std::string loginEmail, loginPassword;
  std::string RegisterName, RegisterEmail, RegisterPassword;
  // The player identifier stored after the last success.
  std::string playerId;

 private:
  std::string registerErrorGeneric_;  // the layout's own error text, for causes without one of ours
  void SetLoginWarning(bool pass, const char* message);
  void SetRegisterWarning(bool pass, const char* message);
  // Stores what signed in: e-mail, password and the returned player, then waits and goes home.
  void StoreAndGoHome(const std::string& email, const std::string& password, const std::string& player);
  Task OpenHomeAfter(double seconds);
  Task ShowErrorPageAfterWait(Object* errorPage);
  bool WaitShown() const;
  std::string TitleId() const;

  Object* Login_Page = nullptr;
  Object* Register_Page = nullptr;
  Object* Loading_Page = nullptr;
  Object* Please_Wait_Page = nullptr;
  Object* Login_Email_And_Password_Incorrect_Page = nullptr;
  Object* Register_User_Already_Exists_Page = nullptr;
  Object* Login_Warning_Image = nullptr;
  Object* loginWarningText = nullptr;
  Object* Register_Warning_Image = nullptr;
  Object* registerWarningText = nullptr;
  Object* LoginEmailInputField = nullptr;
  Object* LoginPasswordInputField = nullptr;
  Object* RegisterNameInputField = nullptr;
  Object* RegisterEmailInputField = nullptr;
  Object* RegisterPasswordInputField = nullptr;
  Object* RegisterConformPasswordInputField = nullptr;
  Object* Login_Button = nullptr;
  Object* Register_Button = nullptr;
};

}  // namespace hilo
