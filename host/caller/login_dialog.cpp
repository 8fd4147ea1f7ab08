/*
 * Runs the login talk as a state machine: step_ records which question is open, line() hands the
 * caller's next line to the branch for that step, and the ask_ methods set the step and echo
 * before they prompt. Two steps wait for the host instead of the caller: kChecking ends with
 * login_checked(), kMaking with account_made(). Accepted logins, new accounts and callers checked
 * beforehand meet in ask_terminal(), which leads to finish() directly or by way of the two
 * terminal questions. name_ carries the typed name across steps, and result_ gathers what
 * logged_in() receives.
 */
#include "host/caller/login_dialog.h"

#include <algorithm>

#include "host/accounts/board_token.h"
#include "host/accounts/handover_judge.h"
#include "host/terminal/terminal_type.h"

namespace host {
namespace {

// The first character of an answer, upper case; 0 for an empty answer.
char key_of(const std::string& text) {
  // Leading spaces only are skipped, so " yes" gives 'Y' while a line of spaces counts as empty.
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  char c = text[start];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  // Cannot fail here, since a character other than a space was found above. For "  Ann " start is
  // 2 and end is 4, so three characters are kept.
  size_t end = text.find_last_not_of(' ');
  return text.substr(start, end - start + 1);
}

}  // namespace

LoginDialog::LoginDialog(LoginActions& actions, bool registration_open)
    : actions_(actions), registration_open_(registration_open) {}

// Changes only the defaults offered; it has to come before the questions are asked, because the
// prompts and the meaning of a bare Enter both read these two flags.
void LoginDialog::set_terminal_type(std::string_view name) {
  TerminalTraits traits = traits_of_terminal(name);
  offer_ansi_ = traits.ansi;
  offer_utf8_ = traits.utf8;
}

// Writes straight into result_, since the questions that would otherwise fill these two fields are
// skipped. Call it before the account is accepted, when ask_terminal() reads the flag.
void LoginDialog::set_fixed_terminal(bool ansi, bool utf8) {
  fixed_terminal_ = true;
  result_.ansi = ansi;
  result_.utf8 = utf8;
}

void LoginDialog::start_logged_in(const Account& account) {
  account_ = account;
  result_.account = account;
  ask_terminal();
}

void LoginDialog::ask_terminal() {
  if (fixed_terminal_) {
    finish();
  } else {
    ask_ansi();
  }
}

void LoginDialog::start() { ask_name(); }

// Also the way back after a refusal. Echo is set again because the previous prompt may have been a
// masked password; failures_ is left alone, so wrong passwords add up across different names.
void LoginDialog::ask_name() {
  step_ = Step::kName;
  // Room for a linked board's hand-over too (on_name).
  actions_.set_echo(LineEditor::Echo::kPlain, std::max(kLongestAccountName, kLongestHandoverLine));
  actions_.say("Name: ");
}

void LoginDialog::ask_new_password() {
  step_ = Step::kNewPassword;
  // Masking set here also covers the repeat prompt, which sets no echo of its own.
  actions_.set_echo(LineEditor::Echo::kMasked, kLongestPassword);
  actions_.say("Choose a password (6 or more characters): ");
}

void LoginDialog::ask_ansi() {
  step_ = Step::kAnsi;
  // Returns to plain echo after a masked password. ask_charset() relies on this setting, but asks
  // for one_key_answer() again because that covers a single answer.
  actions_.set_echo(LineEditor::Echo::kPlain, kLongestAnswer);
  actions_.one_key_answer();
  actions_.say(offer_ansi_ ? "Use ANSI colour (Y/N) [Y]? " : "Use ANSI colour (Y/N) [N]? ");
}

void LoginDialog::ask_charset() {
  step_ = Step::kCharset;
  actions_.one_key_answer();
  actions_.say(offer_utf8_ ? "Character set: C = CP437 (BBS terminals), U = UTF-8 (C/U) [U]? "
                           : "Character set: C = CP437 (BBS terminals), U = UTF-8 (C/U) [C]? ");
}

void LoginDialog::line(std::string text) {
  switch (step_) {
    case Step::kName:
      on_name(text);
      break;
    case Step::kPassword:
      // The step moves before the call because login_checked() ignores a verdict in any other
      // step, even one delivered from inside check_login().
      step_ = Step::kChecking;
      actions_.check_login(name_, std::move(text));
      break;
    case Step::kOfferAccount: {
      char key = key_of(text);
      if (key == 'Y') {
        if (!actions_.may_register()) {
          actions_.say("Sorry, no more accounts can be made from your address for now.\r\n");
          ask_name();
          // Leaves the switch rather than the function, so the wipe at the end still runs.
          break;
        }
        ask_new_password();
      } else if (key == 'N') {
        ask_name();
      } else {
        // An empty answer lands here too: this question has no default, and only it is repeated,
        // not the name.
        actions_.one_key_answer();
        actions_.say("Create it (Y/N)? ");
      }
      break;
    }
    case Step::kNewPassword:
      on_new_password(std::move(text));
      break;
    case Step::kRepeatPassword:
      on_repeat_password(std::move(text));
      break;
    case Step::kAnsi: {
      char key = key_of(text);
      if (key == 0 || key == 'Y' || key == 'N') {
        // With offer_ansi_ true, Enter gives true and 'N' gives false; any other key asks again.
        result_.ansi = key == 0 ? offer_ansi_ : key == 'Y';
        ask_charset();
      } else {
        ask_ansi();
      }
      break;
    }
    case Step::kCharset: {
      char key = key_of(text);
      if (key == 0 || key == 'C' || key == 'U') {
        result_.utf8 = key == 0 ? offer_utf8_ : key == 'U';
        finish();
      } else {
        ask_charset();
      }
      break;
    }
    case Step::kChecking:
    case Step::kMaking:
    case Step::kDone:
      break;  // typed ahead while busy: dropped
  }
  // Covers dropped lines as well, which may hold a password typed ahead, and whatever a move left
  // behind in the string.
  wipe(text);
}

void LoginDialog::on_name(const std::string& text) {
  std::string name = trimmed(text);
  if (name.empty()) {
    ask_name();
    return;
  }
  // "@TAG:UNIXTIME:HMAC:NAME": a linked board hands its caller over
  // (host/accounts/board_token.h), checked as a password would be.
  if (name.front() == kHandoverMark) {
    // What the log may show of it: "@TAG:UNIXTIME", never the HMAC.
    name_ = name.substr(0, name.find(':', name.find(':') + 1));
    step_ = Step::kChecking;
    // The whole hand-over travels as the name, with an empty password. name_ keeps only the
    // shortened form, whose leading mark later tells login_checked() that this was no password
    // login.
    actions_.check_login(name, std::string());
    return;
  }
  // Malformed names stop here, before any account lookup.
  if (std::string problem = account_name_problem(name); !problem.empty()) {
    actions_.say("Sorry, " + problem + ".\r\n");
    ask_name();
    return;
  }
  name_ = name;
  // With registration closed, a name without an account is asked for a
  // password like any other: the answers do not tell them apart.
  if (!registration_open_ || actions_.find_account(name)) {
    step_ = Step::kPassword;
    actions_.set_echo(LineEditor::Echo::kMasked, kLongestPassword);
    actions_.say("Password: ");
    return;
  }
  // name_ must stay as typed through the password steps, as make_account() is given it at the end.
  step_ = Step::kOfferAccount;
  actions_.one_key_answer();
  actions_.say("No account is named " + name + ". Create it (Y/N)? ");
}

void LoginDialog::login_checked(const LoginVerdict& verdict) {
  if (step_ != Step::kChecking) return;
  using Outcome = LoginVerdict::Outcome;
  switch (verdict.outcome) {
    case Outcome::kAccepted: {
      // An accepted verdict must carry an account. It is used in place of name_, which for a
      // hand-over holds the shortened mark and not an account name.
      account_ = *verdict.account;
      // Asked only after the check has passed, so a caller with a wrong password does not learn
      // where the account is seated. Nodes count from 0, so node 2 is logged as 3.
      if (std::optional<SeatedNode> seated = actions_.node_of(account_)) {
        actions_.log(account_.name + " is already on node " + std::to_string(seated->node + 1) +
                     (seated->host.empty() ? "" : " of " + seated->host) + ": a second login refused");
        actions_.say(already_seated_text(*seated));
        ask_name();
        return;
      }
      result_.account = account_;
      actions_.log(account_.name + " logged in");
      ask_terminal();
      return;
    }
    case Outcome::kWrong:
      // name_ cannot be empty here: on_name() turns empty input away before a check can start.
      if (name_.front() == kHandoverMark) {  // no second try
        step_ = Step::kDone;
        actions_.log("a board's hand-over refused");
        actions_.say("Sorry, the board's hand-over was refused.\r\n");
        actions_.give_up("a board's hand-over refused");
        return;
      }
      ++failures_;
      actions_.log("wrong password for " + name_ + " (" + std::to_string(failures_) + " on this call)");
      actions_.say("Wrong password.\r\n");
      // Failures one to four lead back to the name; the fifth closes the dialog. kDone is set
      // before give_up(), so lines that still arrive are dropped.
      if (failures_ >= kMostFailures) {
        step_ = Step::kDone;
        actions_.give_up(std::to_string(failures_) + " wrong passwords");
        return;
      }
      ask_name();
      return;
    case Outcome::kAccountHeld:
      step_ = Step::kDone;
      actions_.log("a password for " + name_ + " refused unseen: its logins are held");
      actions_.say("Too many wrong passwords were given for " + name_ + ". Please call again later.\r\n");
      actions_.give_up("logins to the account are held");
      return;
    case Outcome::kAddressHeld:
      step_ = Step::kDone;
      actions_.log("a password for " + name_ + " refused unseen: logins from this address are held");
      actions_.say("Too many wrong passwords came from your address. Please call again later.\r\n");
      actions_.give_up("logins from the address are held");
      return;
    case Outcome::kFailed:
      // Set before the throw, so the dialog stays closed to further lines and verdicts once the
      // exception has left.
      step_ = Step::kDone;
      throw AccountError(verdict.error);
  }
}

void LoginDialog::on_new_password(std::string text) {
  if (text.size() < kShortestPassword) {
    actions_.say("That is too short.\r\n");
    // This is the string that line() moved in, so the wipe at the end of line() does not reach it.
    wipe(text);
    ask_new_password();
    return;
  }
  new_password_ = std::move(text);
  step_ = Step::kRepeatPassword;
  actions_.say("Type it again: ");
}

void LoginDialog::on_repeat_password(std::string text) {
  // Compared first, because the wipe destroys the typed text. On a mismatch the first password
  // goes too, and the caller chooses afresh.
  bool same = text == new_password_;
  wipe(text);
  if (!same) {
    wipe(new_password_);
    actions_.say("The two differ.\r\n");
    ask_new_password();
    return;
  }
  step_ = Step::kMaking;
  actions_.make_account(name_, std::move(new_password_));
  // A moved-from string has unspecified contents, so it is wiped after being handed over.
  wipe(new_password_);
}

void LoginDialog::account_made(std::optional<Account> account) {
  if (step_ != Step::kMaking) return;
  // The chosen password is gone by now, so the caller starts again from the name and not from the
  // password.
  if (!account) {
    actions_.say("Sorry, that name was taken just now.\r\n");
    ask_name();
    return;
  }
  account_ = *account;
  result_.account = account_;
  actions_.log("new account " + account_.name);
  ask_terminal();
}

// result_ must be complete by now: the account from the login, the two flags from the answers or
// from set_fixed_terminal().
void LoginDialog::finish() {
  step_ = Step::kDone;
  actions_.logged_in(result_);
}

std::string already_seated_text(const SeatedNode& seated) {
  return "You are already on node " + std::to_string(seated.node + 1) +
         (seated.host.empty() ? "" : " of " + seated.host) + ".\r\n";
}

}  // namespace host
