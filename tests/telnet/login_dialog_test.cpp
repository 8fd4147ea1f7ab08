// The talk before the door: what the caller is shown, byte for byte, and
// what the host is asked to do.
#include "host/caller/login_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::Account;
using host::LoginDialog;

// Questions the dialog needs answered at once are answered from the fields. check_login() and
// make_account() only record the request: the test gives the answer later through login_checked()
// or account_made(), and can feed lines in between.
struct FakeHost : host::LoginActions {
  std::string shown;
  std::vector<Account> accounts;
  std::vector<std::string> checks;  // "name/password" handed to check_login
  std::vector<std::string> made;    // "name/password" of make_account
  bool registration_allowed = true;
  std::optional<host::SeatedNode> on_node;
  std::vector<std::string> logs;
  std::string gave_up;
  std::optional<host::LoginResult> result;
  host::LineEditor::Echo echo = host::LineEditor::Echo::kPlain;

  void say(std::string_view text) override { shown += text; }
  void set_echo(host::LineEditor::Echo e, size_t) override { echo = e; }
  std::optional<Account> find_account(std::string_view name) override {
    for (const Account& a : accounts) {
      // Both names are folded, so "ann example" finds the account "Ann Example".
      if (host::fold_account_name(a.name) == host::fold_account_name(name)) return a;
    }
    return std::nullopt;
  }
  void check_login(const std::string& name, std::string password) override { checks.push_back(name + "/" + password); }
  bool may_register() override { return registration_allowed; }
  void make_account(const std::string& name, std::string password) override { made.push_back(name + "/" + password); }
  std::optional<host::SeatedNode> node_of(const Account&) override { return on_node; }
  void log(std::string_view line) override { logs.emplace_back(line); }
  void give_up(std::string_view reason) override { gave_up = reason; }
  void logged_in(const host::LoginResult& r) override { result = r; }

  // Empties `shown` as it returns it, so each expectation covers just the text since the last
  // take().
  std::string take() {
    std::string s;
    s.swap(shown);
    return s;
  }
};

using Outcome = host::LoginVerdict::Outcome;
host::LoginVerdict verdict(Outcome outcome, std::optional<Account> account = std::nullopt) {
  return host::LoginVerdict{outcome, std::move(account), ""};
}

// No password is compared with this hash in these tests; the verdict a test hands to
// login_checked() decides.
Account ann() {
  Account a;
  a.id = 7;
  a.name = "Ann Example";
  a.password_hash = "$argon2id$stored";
  a.sysop = true;
  return a;
}

// Follows one call from the first prompt to the result. The typed name loses its outer blanks but
// keeps its case on the way to check_login(), while the log line has the spelling of the account
// in the verdict.
TEST(LoginDialog, AnAccountLogsInAndTheTerminalTypeSetsTheDefaults) {
  FakeHost host;
  host.accounts = {ann()};
  LoginDialog dialog(host, true);
  dialog.set_terminal_type("xterm-256color");
  dialog.start();
  EXPECT_EQ(host.take(), "Name: ");
  dialog.line("  ann example ");
  EXPECT_EQ(host.take(), "Password: ");
  EXPECT_EQ(host.echo, host::LineEditor::Echo::kMasked);
  dialog.line("s3cret!");
  ASSERT_EQ(host.checks, std::vector<std::string>{"ann example/s3cret!"});
  dialog.login_checked(verdict(Outcome::kAccepted, ann()));
  EXPECT_EQ(host.take(), "Use ANSI colour (Y/N) [Y]? ");
  EXPECT_EQ(host.echo, host::LineEditor::Echo::kPlain);
  // An answer that is neither yes nor no repeats the question, and an empty one takes the letter
  // in brackets. The "c" further down shows that a typed answer wins over the default U.
  dialog.line("maybe");
  EXPECT_EQ(host.take(), "Use ANSI colour (Y/N) [Y]? ");
  dialog.line("");
  EXPECT_EQ(host.take(), "Character set: C = CP437 (BBS terminals), U = UTF-8 (C/U) [U]? ");
  dialog.line("c");
  ASSERT_TRUE(host.result.has_value());
  EXPECT_EQ(host.result->account.id, 7);
  EXPECT_TRUE(host.result->account.sysop);
  EXPECT_TRUE(host.result->ansi);
  EXPECT_FALSE(host.result->utf8);
  EXPECT_EQ(host.logs, std::vector<std::string>{"Ann Example logged in"});
}

TEST(LoginDialog, ABbsTerminalIsOfferedAnsiAndCp437AndNoTypeIsOfferedPlain) {
  // Each terminal type gets a dialog and a host of its own, as the defaults are fixed by the type
  // set before start().
  for (auto [type, ansi_prompt, charset_default] :
       {std::tuple{"ansi", "[Y]", "[C]"}, std::tuple{"SyncTERM", "[Y]", "[C]"}, std::tuple{"", "[N]", "[C]"},
        std::tuple{"dumb", "[N]", "[C]"}, std::tuple{"screen", "[Y]", "[U]"}}) {
    FakeHost host;
    host.accounts = {ann()};
    LoginDialog dialog(host, true);
    dialog.set_terminal_type(type);
    dialog.start();
    dialog.line("Ann Example");
    dialog.line("pw");
    dialog.login_checked(verdict(Outcome::kAccepted, ann()));
    // Drops everything up to and including the ANSI question, so that the next take() holds only
    // the character set question.
    host.take();
    dialog.line("");
    std::string charset_prompt = host.take();
    dialog.line("");
    EXPECT_NE(charset_prompt.find(charset_default), std::string::npos) << type << ": " << charset_prompt;
    ASSERT_TRUE(host.result.has_value());
    // The ANSI question was answered with an empty line, so the result shows which default it
    // offered.
    EXPECT_EQ(host.result->ansi, std::string(ansi_prompt) == "[Y]") << type;
  }
}

// The count belongs to the call: it goes on growing although the dialog returns to the name prompt
// after each wrong password.
TEST(LoginDialog, TheFifthWrongPasswordOnACallEndsIt) {
  FakeHost host;
  host.accounts = {ann()};
  LoginDialog dialog(host, true);
  dialog.start();
  host.take();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    dialog.line("Ann Example");
    dialog.line("guess" + std::to_string(attempt));
    dialog.line("typed during the check");  // dropped
    // Only the prompt from the name step may be here; had the line typed during the check been
    // acted on, its reply would follow.
    EXPECT_EQ(host.take(), "Password: ") << attempt;
    dialog.login_checked(verdict(Outcome::kWrong));
    // Four failures lead back to the name prompt. The fifth is checked after the loop, where the
    // text must end without a new prompt.
    if (attempt < 5) {
      EXPECT_EQ(host.take(), "Wrong password.\r\nName: ") << attempt;
    }
  }
  EXPECT_EQ(host.take(), "Wrong password.\r\n");
  EXPECT_EQ(host.checks.size(), 5u);
  EXPECT_EQ(host.gave_up, "5 wrong passwords");
  EXPECT_FALSE(host.result.has_value());
  // The guesses were "guess1" to "guess5", so this one search proves that no typed password
  // reached the log.
  for (const std::string& line : host.logs) EXPECT_EQ(line.find("guess"), std::string::npos) << line;
}

// What each refusal shows, byte for byte, and whether the call goes on.
TEST(LoginDialog, HoldsEndTheCallAndASecondLoginOfAnAccountOnANodeIsRefused) {
  // An empty `gave_up` means that the dialog did not end the call, and in those rows the text
  // closes with a new name prompt.
  struct Case {
    Outcome outcome;
    std::optional<host::SeatedNode> on_node;
    std::string shown;
    std::string gave_up;
  };
  for (const Case& each : std::vector<Case>{
           {Outcome::kAccountHeld, std::nullopt,
            "Too many wrong passwords were given for Ann Example. Please call again later.\r\n",
            "logins to the account are held"},
           {Outcome::kAddressHeld, std::nullopt,
            "Too many wrong passwords came from your address. Please call again later.\r\n",
            "logins from the address are held"},
           {Outcome::kAccepted, host::SeatedNode{2, ""}, "You are already on node 3.\r\nName: ", ""},
           {Outcome::kAccepted, host::SeatedNode{6, "host-b"}, "You are already on node 7 of host-b.\r\nName: ", ""},
       }) {
    FakeHost host;
    host.accounts = {ann()};
    // The node counts from 0 here and from 1 on the screen: SeatedNode{2, ""} is shown as node 3.
    // The host's name is added only when it is not empty, as in "node 7 of host-b".
    host.on_node = each.on_node;
    LoginDialog dialog(host, true);
    dialog.start();
    dialog.line("Ann Example");
    dialog.line("guess");
    host.take();
    // An accepted verdict is not enough by itself: the account must also be on no node, or the
    // login is refused and no result is made.
    dialog.login_checked(verdict(each.outcome, ann()));
    EXPECT_EQ(host.take(), each.shown);
    EXPECT_EQ(host.gave_up, each.gave_up);
    EXPECT_FALSE(host.result.has_value());
  }
}

// A caller must not learn from the screen which names exist, so both rounds have to show the same
// prompts and the same refusal, and both names must reach check_login().
TEST(LoginDialog, WithRegistrationClosedAnUnknownNameIsAskedForAPasswordLikeAKnownOne) {
  FakeHost host;
  host.accounts = {ann()};
  LoginDialog dialog(host, false);
  dialog.start();
  std::string shown[2];
  for (int i = 0; i < 2; ++i) {
    dialog.line(i == 0 ? "Newcomer" : "Ann Example");
    dialog.line("guess");
    dialog.login_checked(verdict(Outcome::kWrong));
    shown[i] = host.take();
  }
  // The extra "Name: " in front is the prompt from start(), which was not taken before the loop.
  EXPECT_EQ(shown[0], "Name: Password: Wrong password.\r\nName: ");
  EXPECT_EQ(shown[1], "Password: Wrong password.\r\nName: ");
  EXPECT_EQ(host.checks, (std::vector<std::string>{"Newcomer/guess", "Ann Example/guess"}));
  // One character over the limit of 31; the name is refused at once, with no password prompt.
  dialog.line(std::string(32, 'x'));
  EXPECT_EQ(host.take(), "Sorry, a name has at most 31 characters.\r\nName: ");
  EXPECT_TRUE(host.made.empty());
}

// The refusal comes after the caller has agreed to create the account, and the dialog then asks
// for a name again instead of ending the call.
TEST(LoginDialog, AnAddressPastItsRegistrationsIsToldSo) {
  FakeHost host;
  host.registration_allowed = false;
  LoginDialog dialog(host, true);
  dialog.start();
  host.take();
  dialog.line("Newcomer");
  dialog.line("y");
  EXPECT_EQ(host.take(),
            "No account is named Newcomer. Create it (Y/N)? "
            "Sorry, no more accounts can be made from your address for now.\r\nName: ");
  EXPECT_TRUE(host.made.empty());
}

TEST(LoginDialog, ANewCallerChoosesAPasswordTwice) {
  FakeHost host;
  LoginDialog dialog(host, true);
  dialog.start();
  host.take();
  dialog.line("Newcomer");
  EXPECT_EQ(host.take(), "No account is named Newcomer. Create it (Y/N)? ");
  dialog.line("y");
  EXPECT_EQ(host.take(), "Choose a password (6 or more characters): ");
  EXPECT_EQ(host.echo, host::LineEditor::Echo::kMasked);
  // Five characters, one fewer than the least allowed.
  dialog.line("short");
  EXPECT_EQ(host.take(), "That is too short.\r\nChoose a password (6 or more characters): ");
  dialog.line("longer one");
  EXPECT_EQ(host.take(), "Type it again: ");
  // Long enough by itself, so it is the comparison that refuses it. A mismatch goes back to the
  // first of the two prompts, and both entries must be typed anew.
  dialog.line("longer 1");
  EXPECT_EQ(host.take(), "The two differ.\r\nChoose a password (6 or more characters): ");
  dialog.line("longer one");
  dialog.line("longer one");
  EXPECT_EQ(host.made, std::vector<std::string>{"Newcomer/longer one"});
  // No account in the answer means that the name was taken between the question and the creation.
  // The "Type it again: " expected next is still from the first of the two entries above.
  dialog.account_made(std::nullopt);
  EXPECT_EQ(host.take(), "Type it again: Sorry, that name was taken just now.\r\nName: ");

  dialog.line("Newcomer");
  dialog.line("y");
  dialog.line("longer one");
  dialog.line("longer one");
  // A default Account with only a name, which is why `sysop` is expected to be false at the end.
  Account made;
  made.name = "Newcomer";
  dialog.account_made(made);
  host.take();
  // A new account goes straight on to the terminal questions, without logging in again.
  dialog.line("n");
  dialog.line("u");
  ASSERT_TRUE(host.result.has_value());
  EXPECT_EQ(host.result->account.name, "Newcomer");
  EXPECT_FALSE(host.result->account.sysop);
  EXPECT_FALSE(host.result->ansi);
  EXPECT_TRUE(host.result->utf8);
}

}  // namespace
