// Fuzzes the way a telnet caller's bytes reach the host through the login:
// the telnet protocol (libtelnet), the host's line editor, the login talk
// with its masked password prompts and, once logged in, the
// lines handed to the door (turned into code page 437 for a
// UTF-8 terminal). The input is cut into reads of the sizes its own bytes
// give, so commands and line ends split across reads are tried too.
//
// Nothing may crash, and:
//   - every line is at most as long as the editor's largest limit and
//     holds no control byte (those are edited away);
//   - no log line holds a password typed at a masked prompt (unless the
//     caller also typed it as a name);
//   - the caller logs in only after a correct password or a new account.
//
// Input: repeated [n][n bytes of what the caller sends].
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/line_editor.h"
#include "host/terminal/cp437_input.h"
#include "host/caller/login_dialog.h"
#include "host/telnet/telnet_channel.h"

namespace {

constexpr const char* kAccountPassword = "Sesame-42";

void fail_if(bool broken) {
  if (broken) std::abort();
}

class Caller : public host::TelnetListener, public host::LoginActions {
 public:
  Caller() : dialog_(*this, true) {
    account_.id = 1;
    account_.name = "Ann Example";
    account_.password_hash = std::string("plain:") + kAccountPassword;
  }

  void start() { dialog_.start(); }

  // Finishes the slow work that the dialog asked for during the last read.
  void settle() {
    for (int rounds = 0; rounds < 8 && (checked_ || made_); ++rounds) {
      if (checked_) {
        bool matches = *checked_;
        checked_.reset();
        passed_ = passed_ || matches;
        using Outcome = host::LoginVerdict::Outcome;
        dialog_.login_checked(matches ? host::LoginVerdict{Outcome::kAccepted, account_, ""}
                                      : host::LoginVerdict{Outcome::kWrong, std::nullopt, ""});
      } else if (made_) {
        made_ = false;
        passed_ = true;
        dialog_.account_made(account_);
      }
    }
  }

  bool gave_up() const { return gave_up_; }

  // TelnetListener
  void send_to_peer(std::string_view) override {}
  void caller_data(std::string_view bytes) override {
    host::LineEditor::Output out;
    // A line is cut at the limit in force while it was typed, which may
    // have been a larger one than now (the prompt moved on meanwhile).
    const size_t longest = largest_limit_;
    editor_.feed(bytes, out);
    for (std::string& line : out.lines) {
      fail_if(line.size() > longest);
      for (unsigned char c : line) fail_if(c < 0x20 || c == 0x7f);
      if (gave_up_) break;
      if (!logged_in_) {
        if (echo_ == host::LineEditor::Echo::kMasked) {
          if (line.size() >= 6) typed_passwords_.push_back(line);
        } else {
          said_in_the_clear_ += line + '\n';
        }
        dialog_.line(line);
      } else {
        std::string door_line = utf8_ ? cp437_.convert(line) : line;
        fail_if(door_line.size() > line.size());
      }
    }
  }
  void terminal_type(std::string_view name) override { dialog_.set_terminal_type(name); }

  // LoginActions
  void say(std::string_view) override {}
  void set_echo(host::LineEditor::Echo echo, size_t longest_line) override {
    echo_ = echo;
    largest_limit_ = std::max(largest_limit_, longest_line);
    editor_.set_echo(echo);
    editor_.set_longest_line(longest_line);
  }
  std::optional<host::Account> find_account(std::string_view name) override {
    if (host::fold_account_name(name) == host::fold_account_name(account_.name)) return account_;
    return std::nullopt;
  }
  void check_login(const std::string& name, std::string password) override {
    checked_ = host::fold_account_name(name) == host::fold_account_name(account_.name) &&
               account_.password_hash == "plain:" + password;
  }
  bool may_register() override { return true; }
  std::optional<host::SeatedNode> node_of(const host::Account&) override { return std::nullopt; }
  void make_account(const std::string& name, std::string) override {
    account_.name = name;
    made_ = true;
  }
  void log(std::string_view line) override {
    // What the line says besides names and the log's own words: no password
    // typed at a masked prompt may be in it.
    std::string rest(line);
    for (const std::string& known :
         {std::string("wrong password for "), std::string(" logged in"), std::string("new account "),
          std::string(" on this call)"), std::string("a board's hand-over refused"), std::string("a password for "),
          std::string(" refused unseen: its logins are held"),
          std::string(" refused unseen: logins from this address are held"), std::string(" is already on node "),
          std::string(": a second login refused"), account_.name}) {
      for (size_t at = rest.find(known); !known.empty() && at != std::string::npos; at = rest.find(known)) {
        rest.erase(at, known.size());
      }
    }
    fail_if(rest.find(kAccountPassword) != std::string::npos);
    // Names typed in the clear are logged as the dialog keeps them (without
    // the blanks around them); a password that the end of such a name and
    // the log's own words happen to spell is no leak.
    std::vector<std::string> names;
    for (size_t begin = 0, end; (end = said_in_the_clear_.find('\n', begin)) != std::string::npos; begin = end + 1) {
      std::string name = said_in_the_clear_.substr(begin, end - begin);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      if (!name.empty()) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& name : names) {
      for (size_t at = rest.find(name); at != std::string::npos; at = rest.find(name)) rest.erase(at, name.size());
    }
    for (const std::string& password : typed_passwords_) {
      // A password that is also a name (or part of one) may be logged as
      // that name.
      if (said_in_the_clear_.find(password) != std::string::npos) continue;
      fail_if(rest.find(password) != std::string::npos);
    }
  }
  void give_up(std::string_view) override { gave_up_ = true; }
  void logged_in(const host::LoginResult& result) override {
    fail_if(!passed_);
    logged_in_ = true;
    utf8_ = result.utf8;
    set_echo(host::LineEditor::Echo::kPlain, 79);
    editor_.set_utf8(utf8_);
  }

 private:
  host::LoginDialog dialog_;
  host::LineEditor editor_{79};
  host::Utf8ToCp437 cp437_;
  host::Account account_;
  host::LineEditor::Echo echo_ = host::LineEditor::Echo::kPlain;
  size_t largest_limit_ = 79;  // of every line limit set so far
  std::vector<std::string> typed_passwords_;
  std::string said_in_the_clear_;  // every line typed at an unmasked prompt
  std::optional<bool> checked_;
  bool made_ = false;
  bool passed_ = false;
  bool logged_in_ = false;
  bool utf8_ = false;
  bool gave_up_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const host::Utf8ToCp437 warm_up;  // the table is built once per process
  (void)warm_up;
  Caller caller;
  host::TelnetChannel channel(caller);
  channel.start_negotiation();
  caller.start();
  while (size > 0 && !caller.gave_up()) {
    size_t piece = data[0];
    ++data;
    --size;
    if (piece > size) piece = size;
    channel.receive(std::string_view(reinterpret_cast<const char*>(data), piece));
    caller.settle();
    data += piece;
    size -= piece;
  }
  return 0;
}
