/*
 * Answers the door's prompts as they turn up in the text a caller has been shown, until the visit
 * reaches a stopping point or gets stuck. walk_to_menu and drive_visit run the same kind of loop:
 * earliest_prompt finds the next prompt from a cursor on, the cursor moves past each prompt that
 * gets an answer so that none is answered twice, and read_more is called only when no prompt is
 * left. The cursor is an index into shown(), so that text may only grow during a call.
 */
#include "tests/telnet/visit_driver.h"

#include <chrono>
#include <thread>

namespace testing_support {
namespace {

const std::string kPressEnter = "Press [ENTER] to Continue...";
const std::string kMenu = "<P>lay   <T>op Ten   <E>xit";
const std::string kBet = "<B>et  <R>aise  <S>kip  <H>elp";
const std::string kSettled = "Card three is";
const std::string kHandTable = "Minimum Bet is 5";

}  // namespace

PromptFound earliest_prompt(const std::string& shown, size_t cursor,
                            std::initializer_list<const std::string*> prompts) {
  PromptFound found;
  for (const std::string* each : prompts) {
    size_t at = shown.find(*each, cursor);
    // A prompt that is absent gives npos, which is also what found.at starts with, so it is never
    // less and cannot win.
    if (at < found.at) found = {each, at};
  }
  return found;
}

std::string prompt_at_end(CallerIo& caller) {
  for (int reads = 0; reads < 300; ++reads) {
    for (const std::string* prompt : {&kPressEnterEnd, &kMenuPromptEnd, &kBetPromptEnd}) {
      if (caller.shown().ends_with(*prompt)) return *prompt;
    }
    if (!caller.read_more(100)) break;
  }
  return "";
}

// One millisecond more than a hundredth of a second, so the clock's hundredths have moved on.
void wait_for_a_new_draw() { std::this_thread::sleep_for(std::chrono::milliseconds(11)); }

std::string walk_to_menu(CallerIo& caller, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t cursor = 0;
  for (;;) {
    const auto [prompt, at] = earliest_prompt(caller.shown(), cursor, {&kPressEnter, &kMenu});
    if (prompt == &kMenu) return "";
    if (prompt == &kPressEnter) {
      cursor = at + prompt->size();
      caller.send_line("");
      continue;
    }
    // TerminalCaller's read_more always returns true, so on a terminal only the deadline ends this
    // wait.
    if (std::chrono::steady_clock::now() > deadline || !caller.read_more(200)) {
      return "no menu came; last shown: " + caller.shown().substr(cursor);
    }
  }
}

VisitOutcome drive_visit(CallerIo& caller, bool stop_at_bet, int timeout_ms, bool stay_after_hand) {
  VisitOutcome outcome;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t cursor = 0;
  int plays_without_a_hand = 0;
  for (;;) {
    const std::string& shown = caller.shown();
    // The earliest prompt not answered yet.
    const auto [prompt, best] = earliest_prompt(shown, cursor, {&kPressEnter, &kMenu, &kBet});
    // With no prompt yet, best is npos and the text counts wherever it stands after the cursor;
    // otherwise it must come before the prompt about to be answered.
    if (shown.find(kSettled, cursor) < best) outcome.played_hand = true;
    if (shown.find(kHandTable, cursor) < best) plays_without_a_hand = 0;  // the door deals hands
    if (prompt == nullptr) {
      if (std::chrono::steady_clock::now() > deadline) {
        outcome.failure = "no prompt came; last shown: " + shown.substr(cursor);
        return outcome;
      }
      if (!caller.read_more(200)) {
        outcome.failure = "the connection ended; last shown: " + caller.shown().substr(cursor);
        return outcome;
      }
      continue;
    }
    cursor = best + prompt->size();
    if (prompt == &kPressEnter) {
      caller.send_line("");
    } else if (prompt == &kBet) {
      if (stop_at_bet) return outcome;
      caller.send_line("B");
    } else {
      outcome.reached_menu = true;
      // A door without hand play answers P with the menu again.
      if (outcome.played_hand && stay_after_hand) return outcome;
      // Two P answers in a row without a hand table are allowed; the third menu gets E, so a door
      // that deals no hands cannot keep the loop going.
      if (outcome.played_hand || plays_without_a_hand >= 2) {
        caller.send_line("E");
        outcome.left = true;
        return outcome;
      }
      wait_for_a_new_draw();
      ++plays_without_a_hand;
      caller.send_line("P");
    }
  }
}

}  // namespace testing_support
