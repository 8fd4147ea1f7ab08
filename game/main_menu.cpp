// The visit from start to end: attach to the host, check the command line,
// read the configuration, show the opening screens (credits, title, rules),
// find the caller's player record, then the main menu until the caller leaves.
//
// However the visit ends after a hand (a stop message from the host during
// any wait: hang-up, idle, time limit, kick, shutdown; a deck file that
// fails; a lost host link), the standings are stored before the door ends,
// without another text to the caller. Leaving with E saves them as it
// always has (save_standings) and is not saved twice.
//
// A lost link (the host closed it or died: a send that fails, a receive
// that gets the end of the link) is said on standard error only after the
// save: a host that died took the other end of that pipe with it, and the
// line then goes nowhere (the door ignores SIGPIPE, main.cpp).
#include <cctype>
#include <iostream>

#include "game/door.h"
#include "game/game_parts.h"
#include "game/sysop_report.h"
#include "game/texts.h"
#include "platform/host_port.h"

namespace game {

void door_exit(int code) { throw hostlink::DoorEnd{code}; }

void ask_one_key(Door& door) { door.link.host_service_8(1); }

void show_menu_prompt(Door& door) {
  ask_one_key(door);
  door.link.host_printf("%s", door.link.ansi() ? texts::kMenuPromptAnsi : texts::kMenuPromptPlain);
}

namespace {

constexpr const char* kCreditsTitle = "Talvo Card Game";
constexpr const char* kRulesFile = "rules.fil";

// Asks with the menu prompt and returns the answer's first character in
// upper case (NUL for an empty line).
char read_menu_key(Door& door) {
  door.input_line[0] = '\0';
  show_menu_prompt(door);
  door.link.host_read_line(door.input_line, 2);
  return static_cast<char>(std::toupper(static_cast<unsigned char>(door.input_line[0])));
}

void run_visit(Door& door, int argc, char** argv) {
  door.link.host_attach();
  if (argc < 2) {
    report_to_sysop("no data directory on the command line");
    door.link.host_printf("%s", texts::kCommandLineError);
    door_exit(0);
  }
  read_config(door, argv[1]);
  show_credits(door, kCreditsTitle);
  show_title_screen(door);
  show_text_file(door, kRulesFile);
  load_player(door);
  bool leave = false;
  while (!leave) {
    switch (read_menu_key(door)) {
      case 'E':
        leave = true;
        break;
      case 'T':
        show_top_ten(door);
        break;
      case 'Z':
        sysop_reset(door);  // ends the door after a confirmed reset
        break;
      case 'P':
        play_hands(door);  // never returns: the caller leaves from its menu
      default:
        break;  // no key: the prompt again, no message
    }
  }
}

}  // namespace

int door_main(int argc, char** argv, platform::Machine& machine) {
  hostlink::HostLink link(machine);
  Door door(link);
  try {
    run_visit(door, argc, argv);
  } catch (const hostlink::DoorEnd& end) {
    save_standings_at_end(door);
    return end.code;
  } catch (const platform::HostLinkLost& lost) {
    save_standings_at_end(door);
    std::cerr << "talvo: " << lost.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace game
