// The sysop's reach to every host of a board (host/control/board_reach.h)
// through the board's PostgreSQL database (host/accounts/board_requests.h).
//
//   control::ControlCommands control(app, open_board_reach);
#ifndef TALVO_HOST_ADMIN_BOARD_REACH_H_
#define TALVO_HOST_ADMIN_BOARD_REACH_H_

#include <memory>
#include <string>

#include "host/control/board_reach.h"

namespace host {

// Null, with the reason in `error`, when `users` names no PostgreSQL
// database or it cannot be reached.
std::unique_ptr<control::BoardReach> open_board_reach(const std::string& users, std::string& error);

}  // namespace host

#endif  // TALVO_HOST_ADMIN_BOARD_REACH_H_
