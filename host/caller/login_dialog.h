// The talk between a telnet caller and the host before the door starts:
// log in (or make an account), choose ANSI or plain, choose the charset.
// Pure logic: it says what to show and what to do through LoginActions, and
// hears the caller's lines and the answers of slow work (password hashes)
// back. The node session does the I/O and the timing.
//
//   Name: Ann                      an account: "Password: " (shown as *)
//                                  none: offer to make one (unless the
//                                  sysop turned registration off)
//   Use ANSI colour (Y/N) [Y]?     the default is what the terminal type says
//   Character set: C = CP437 (BBS terminals), U = UTF-8 (C/U) [C]?
//
// The password check, with its delays and holds, is the host's
// (host/accounts/login_checker.h): the dialog says what its verdict means.
// "Wrong password." sends the caller back to Name:, and the fifth wrong one
// on a call ends it; a held account or address ends the call with a line
// that says so. When the sysop has closed registration, an unknown name is
// asked for a password too and gets the same "Wrong password.", so that
// nobody learns which names have accounts. An account already on a node
// logs in no second time ("You are already on node N.", back to Name:).
// Each question of Y/N or of the charset is answered by one key
// (LoginActions::one_key_answer()): the key is the whole answer, echoed and
// followed by a line end as if Enter came, and Enter alone still takes the
// default. Lines typed while a password is checked are dropped, so guesses
// cannot be queued up. Passwords are wiped from memory once used and are never shown
// or logged.
#ifndef TALVO_HOST_CALLER_LOGIN_DIALOG_H_
#define TALVO_HOST_CALLER_LOGIN_DIALOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/terminal/line_editor.h"

namespace host {

// Where an account is seated: a node of this host, or of another host of
// the same board (host/serve/board_link.h).
struct SeatedNode {
  uint16_t node = 0;  // from 0
  std::string host;   // empty: this host
};
// What a caller who is seated already hears: "You are already on node N."
// for this host, "You are already on node N of HOST." for another (N from
// 1), with CR LF.
std::string already_seated_text(const SeatedNode& seated);

struct LoginResult {
  Account account;
  bool ansi = false;
  bool utf8 = false;
};

class LoginActions {
 public:
  virtual ~LoginActions() = default;
  // The host's own words to the caller (ASCII, CR LF line ends).
  virtual void say(std::string_view text) = 0;
  virtual void set_echo(LineEditor::Echo echo, size_t longest_line) = 0;
  // The caller's next answer is one key (a Y/N or charset question): the
  // first key typed is the whole line, unless the sysop keeps every answer
  // waiting for Enter.
  virtual void one_key_answer() {}
  virtual std::optional<Account> find_account(std::string_view name) = 0;
  // Slow work, answered later with login_checked() / account_made().
  virtual void check_login(const std::string& name, std::string password) = 0;
  // False when no more accounts may be made from this caller's address now.
  virtual bool may_register() = 0;
  virtual void make_account(const std::string& name, std::string password) = 0;
  // Where the account is seated, if it is.
  virtual std::optional<SeatedNode> node_of(const Account& account) = 0;
  virtual void log(std::string_view line) = 0;
  virtual void give_up(std::string_view reason) = 0;
  virtual void logged_in(const LoginResult& result) = 0;
};

class LoginDialog {
 public:
  static constexpr int kMostFailures = 5;
  static constexpr size_t kLongestPassword = 64;
  static constexpr size_t kLongestAnswer = 79;

  LoginDialog(LoginActions& actions, bool registration_open);

  // The terminal's name, when the peer said it (sets the offered defaults).
  void set_terminal_type(std::string_view name);
  // The terminal is known for sure (the browser terminal): the ANSI and
  // charset questions are not asked.
  void set_fixed_terminal(bool ansi, bool utf8);
  void start();
  // The transport has checked the account already (SSH password
  // authentication): only the terminal questions remain.
  void start_logged_in(const Account& account);
  void line(std::string text);
  void login_checked(const LoginVerdict& verdict);
  // The new account, or nullopt when its name was taken meanwhile.
  void account_made(std::optional<Account> account);

 private:
  enum class Step {
    kName, kPassword, kChecking, kOfferAccount, kNewPassword, kRepeatPassword, kMaking,
    kAnsi, kCharset, kDone
  };
  void ask_name();
  void ask_new_password();
  void ask_terminal();
  void ask_ansi();
  void ask_charset();
  void on_name(const std::string& text);
  void on_new_password(std::string text);
  void on_repeat_password(std::string text);
  void finish();

  LoginActions& actions_;
  bool registration_open_;
  Step step_ = Step::kName;
  bool offer_ansi_ = false;
  bool offer_utf8_ = false;
  bool fixed_terminal_ = false;
  int failures_ = 0;
  std::string name_;
  std::string new_password_;
  Account account_;
  LoginResult result_;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_LOGIN_DIALOG_H_
