// The talk before the door: what the caller is shown, byte for byte, and
// what the host is asked to do.
#include "host/serve/login_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::Account;
using host::LoginDialog;

struct FakeHost : host::LoginActions {
  std::string shown;
  std::vector<Account> accounts;
  std::vector<std::string> checks;  // the passwords handed to check_password
  std::vector<std::string> made;    // "name/password" of make_account
  std::vector<int> delays;
  std::vector<std::string> logs;
  std::string gave_up;
  std::optional<host::LoginResult> result;
  host::LineEditor::Echo echo = host::LineEditor::Echo::kPlain;

  void say(std::string_view text) override { shown += text; }
  void set_echo(host::LineEditor::Echo e, size_t) override { echo = e; }
  std::optional<Account> find_account(std::string_view name) override {
    for (const Account& a : accounts) {
      if (host::fold_account_name(a.name) == host::fold_account_name(name)) return a;
    }
    return std::nullopt;
  }
  void check_password(const std::string&, std::string password) override { checks.push_back(password); }
  void make_account(const std::string& name, std::string password) override { made.push_back(name + "/" + password); }
  void start_delay(int ms) override { delays.push_back(ms); }
  void log(std::string_view line) override { logs.emplace_back(line); }
  void give_up(std::string_view reason) override { gave_up = reason; }
  void logged_in(const host::LoginResult& r) override { result = r; }

  std::string take() {
    std::string s;
    s.swap(shown);
    return s;
  }
};

Account ann() {
  Account a;
  a.id = 7;
  a.name = "Ann Example";
  a.password_hash = "$argon2id$stored";
  a.sysop = true;
  return a;
}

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
  ASSERT_EQ(host.checks, std::vector<std::string>{"s3cret!"});
  dialog.password_checked(true);
  EXPECT_EQ(host.take(), "Use ANSI colour (Y/N) [Y]? ");
  EXPECT_EQ(host.echo, host::LineEditor::Echo::kPlain);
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
    dialog.password_checked(true);
    host.take();
    dialog.line("");
    std::string charset_prompt = host.take();
    dialog.line("");
    EXPECT_NE(charset_prompt.find(charset_default), std::string::npos) << type << ": " << charset_prompt;
    ASSERT_TRUE(host.result.has_value());
    EXPECT_EQ(host.result->ansi, std::string(ansi_prompt) == "[Y]") << type;
  }
}

TEST(LoginDialog, WrongPasswordsWaitLongerEachTimeAndTheFifthEndsTheCall) {
  FakeHost host;
  host.accounts = {ann()};
  LoginDialog dialog(host, true);
  dialog.start();
  host.take();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    dialog.line("Ann Example");
    dialog.line("guess" + std::to_string(attempt));
    dialog.password_checked(false);
    dialog.line("typed during the check");  // dropped
    dialog.line("typed during the delay");  // dropped
    EXPECT_EQ(host.take(), "Password: ") << attempt;
    dialog.delay_over();
    if (attempt < 5) {
      EXPECT_EQ(host.take(), "Wrong password.\r\nName: ") << attempt;
    }
  }
  EXPECT_EQ(host.take(), "Wrong password.\r\n");
  EXPECT_EQ(host.delays, (std::vector<int>{1000, 2000, 4000, 8000, 8000}));
  EXPECT_EQ(host.checks.size(), 5u);
  EXPECT_EQ(host.gave_up, "5 wrong passwords");
  EXPECT_FALSE(host.result.has_value());
  for (const std::string& line : host.logs) EXPECT_EQ(line.find("guess"), std::string::npos) << line;
}

TEST(LoginDialog, WithRegistrationClosedAnUnknownNameIsAskedAgain) {
  FakeHost host;
  LoginDialog dialog(host, false);
  dialog.start();
  dialog.line("Newcomer");
  EXPECT_EQ(host.take(), "Name: No account is named Newcomer, and new accounts are made by the sysop.\r\nName: ");
  dialog.line(std::string(32, 'x'));
  EXPECT_EQ(host.take(), "Sorry, a name has at most 31 characters.\r\nName: ");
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
  dialog.line("short");
  EXPECT_EQ(host.take(), "That is too short.\r\nChoose a password (6 or more characters): ");
  dialog.line("longer one");
  EXPECT_EQ(host.take(), "Type it again: ");
  dialog.line("longer 1");
  EXPECT_EQ(host.take(), "The two differ.\r\nChoose a password (6 or more characters): ");
  dialog.line("longer one");
  dialog.line("longer one");
  EXPECT_EQ(host.made, std::vector<std::string>{"Newcomer/longer one"});
  dialog.account_made(std::nullopt);
  EXPECT_EQ(host.take(), "Type it again: Sorry, that name was taken just now.\r\nName: ");

  dialog.line("Newcomer");
  dialog.line("y");
  dialog.line("longer one");
  dialog.line("longer one");
  Account made;
  made.name = "Newcomer";
  dialog.account_made(made);
  host.take();
  dialog.line("n");
  dialog.line("u");
  ASSERT_TRUE(host.result.has_value());
  EXPECT_EQ(host.result->account.name, "Newcomer");
  EXPECT_FALSE(host.result->account.sysop);
  EXPECT_FALSE(host.result->ansi);
  EXPECT_TRUE(host.result->utf8);
}

}  // namespace
