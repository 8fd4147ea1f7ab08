// A door attached to an in-process host and driven from the test's own
// thread, without the door's main: for calling one operation of the game
// directly when it sends texts but waits for no input.
//
//   AttachedDoor attached(dir.prefix(), {.name = "Ann Example"});
//   game::draw_card(attached.door(), 10);
//   EXPECT_EQ(attached.texts(), ...);   // what the caller was sent
//
// An operation that ends the door throws hostlink::DoorEnd to the test.
#ifndef TALVO_TESTS_SUPPORT_ATTACHED_DOOR_H_
#define TALVO_TESTS_SUPPORT_ATTACHED_DOOR_H_

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/door.h"
#include "host/core/in_process_host.h"
#include "tests/support/door_visit.h"

namespace testing_support {

class AttachedDoor {
 public:
  // data_dir goes into door().config.data_dir as given.
  explicit AttachedDoor(const std::string& data_dir, host::NodeSettings caller = {.name = "Ann Example"});

  game::Door& door() { return *door_; }
  ScriptedClock& clock() { return clock_; }
  host::InProcessHost& host() { return host_; }
  std::vector<std::string> texts() { return host_.texts(0); }

 private:
  host::InProcessHost host_;
  ScriptedClock clock_;
  std::ostringstream console_;
  std::unique_ptr<platform::Machine> machine_;
  std::unique_ptr<hostlink::HostLink> link_;
  std::unique_ptr<game::Door> door_;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_SUPPORT_ATTACHED_DOOR_H_
