// How a front end sets up its HostCore (host_core.h): the core's options at
// construction, and the caller that configure_node() puts on a node.
//
//   HostCore core(memory, events, {.node_count = 4, .host_name = "Board"});
//   core.configure_node(0, {.name = "Ann", .ansi = true});
#ifndef TALVO_HOST_CORE_CORE_OPTIONS_H_
#define TALVO_HOST_CORE_CORE_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The core's options, fixed at construction.
struct CoreOptions {
  int node_count = 1;
  size_t channel_capacity = 64;
  // BX of the presence check; a present host answers nonzero.
  uint16_t presence_bx = 0x0100;
  std::string host_name = "Vindel BBS";
};

// The caller that configure_node() puts on a node.
struct NodeSettings {
  std::string name;
  bool ansi = false;
  uint16_t screen_width = 80;
  bool sysop = false;
};

}  // namespace host

#endif  // TALVO_HOST_CORE_CORE_OPTIONS_H_
