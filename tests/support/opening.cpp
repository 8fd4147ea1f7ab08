// The opening of a visit, for tests.
#include "tests/support/opening.h"

#include <algorithm>

namespace testing_support {

namespace {

// Compares whole texts, so a prompt sent together with other characters is not found. With no
// match it returns end(), which makes from_menu() empty and before_menu() the complete list.
std::vector<std::string>::const_iterator first_menu_prompt(const std::vector<std::string>& texts) {
  return std::find_if(texts.begin(), texts.end(),
                      [](const std::string& text) { return text == kMenuPromptPlain || text == kMenuPromptAnsi; });
}

}  // namespace

void pass_opening(DoorVisit& visit) {
  visit.type("");
  visit.type("");
}

std::vector<std::string> from_menu(const std::vector<std::string>& texts) {
  return std::vector<std::string>(first_menu_prompt(texts), texts.end());
}

std::vector<std::string> before_menu(const std::vector<std::string>& texts) {
  return std::vector<std::string>(texts.begin(), first_menu_prompt(texts));
}

void wait_for_menu(DoorVisit& visit) {
  uint16_t node = 0;
  visit.host().with_core([&](host::HostCore& core) { node = core.slot_node(visit.slot()); });
  // Asks for one text more on each pass, starting at 1, and looks through everything received so
  // far, since the number of opening texts is not fixed.
  for (size_t count = 1;; ++count) {
    visit.host().wait_for_texts(node, count);
    if (!from_menu(visit.texts()).empty()) return;
  }
}

}  // namespace testing_support
