// A door attached to an in-process host, for direct calls from tests.
#include "tests/support/attached_door.h"

namespace testing_support {

AttachedDoor::AttachedDoor(const std::string& data_dir, host::NodeSettings caller) {
  host_.configure_node(0, caller);
  const int slot = host_.open_program(0, "talvo");
  machine_ = std::make_unique<platform::Machine>(host_.memory(), clock_, &host_.port(slot), host_.data_segment(slot),
                                                 console_);
  link_ = std::make_unique<hostlink::HostLink>(*machine_);
  link_->host_attach();
  door_ = std::make_unique<game::Door>(*link_);
  door_->config.data_dir = data_dir;
}

}  // namespace testing_support
