// Drives the real door through a visit the way a caller would, by its
// prompts, whatever the door shows on the way: ENTER at every press-ENTER
// prompt, P at the menu until a hand has been settled (a hand of
// consecutive cards takes no bet: P again), B at the bet prompt, then E at
// the menu. For end-to-end tests on a plain (non-ANSI) node, over
// telnet or on a terminal.
#ifndef TALVO_TESTS_TELNET_VISIT_DRIVER_H_
#define TALVO_TESTS_TELNET_VISIT_DRIVER_H_

#include <initializer_list>
#include <string>

namespace testing_support {

// The caller's side of a connection.
class CallerIo {
 public:
  virtual ~CallerIo() = default;
  // Reads what arrives within `timeout_ms`; false once the connection has
  // ended (nothing more can come).
  virtual bool read_more(int timeout_ms) = 0;
  // Everything the caller has been shown so far.
  virtual const std::string& shown() const = 0;
  virtual void send_line(const std::string& line) = 0;
};

// The first of `prompts` that `shown` holds from `cursor` on: the prompt and
// where it begins; {nullptr, npos} when none has come yet.
struct PromptFound {
  const std::string* prompt = nullptr;
  size_t at = std::string::npos;
};
PromptFound earliest_prompt(const std::string& shown, size_t cursor,
                            std::initializer_list<const std::string*> prompts);

// The door's prompts as a plain node shows them, each where the door waits.
inline const std::string kPressEnterEnd = " to Continue...";
inline const std::string kMenuPromptEnd = "<P>lay   <T>op Ten   <E>xit   > ";
inline const std::string kBetPromptEnd = "<B>et  <R>aise  <S>kip  <H>elp  > ";

// Reads until what the caller has been shown ends with one of those
// prompts (waiting at most 30 s); returns it, or "" when none came.
std::string prompt_at_end(CallerIo& caller);

// The door draws its cards from the clock's seconds and hundredths, so a
// hand played again within the same hundredth deals the same cards (after
// consecutive cards, the same "No Bet" hand). Waits until the next hand
// draws anew.
void wait_for_a_new_draw();

struct VisitOutcome {
  bool reached_menu = false;
  bool played_hand = false;  // a bet was settled ("Card three is ...")
  bool left = false;         // E was sent at a menu
  std::string failure;       // empty unless the visit got stuck
};

// ENTER at every press-ENTER prompt until the door's main menu prompt has
// come (it stays in what was shown). Returns "" there, else what went wrong.
std::string walk_to_menu(CallerIo& caller, int timeout_ms = 30000);

// `stop_at_bet`: instead of betting, return at the first bet prompt (for a
// hang-up during play). `stay_after_hand`: return at the menu after the
// hand instead of leaving (left stays false).
VisitOutcome drive_visit(CallerIo& caller, bool stop_at_bet = false, int timeout_ms = 30000,
                         bool stay_after_hand = false);

}  // namespace testing_support

#endif  // TALVO_TESTS_TELNET_VISIT_DRIVER_H_
