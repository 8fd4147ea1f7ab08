// A door's host link against the in-process host core, for tests of single
// operations: the door runs host_attach() and then the test's body on a
// thread of its own, while every message the door puts is recorded byte for
// byte as the host received it.
//
//   LinkFixture fixture;
//   auto end = fixture.run([](hostlink::HostLink& link) { link.host_put_text("hi"); });
//   EXPECT_FALSE(end);                          // the body returned
//   EXPECT_EQ(fixture.sent().back().bytes, ...);
//
// `intercept`, when set, sees every put first; returning true answers it as
// taken without passing it on (a test then plays the host's answer itself,
// e.g. with inject()). Child programs that the door starts run `child_body`
// with a link of their own.
#ifndef TALVO_TESTS_HOSTLINK_LINK_FIXTURE_H_
#define TALVO_TESTS_HOSTLINK_LINK_FIXTURE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/in_process_host.h"
#include "hostlink/hostlink.h"
#include "tests/support/door_visit.h"

namespace testing_support {

struct SentMessage {
  uint16_t channel = 0;
  std::string bytes;
};

struct LinkOptions {
  int node_count = 2;
  // Callers put on nodes 0, 1, ...; the door runs on node 0.
  std::vector<host::NodeSettings> callers = {{.name = "Ann Example"}};
};

using DoorBody = std::function<void(hostlink::HostLink&)>;

class LinkFixture {
 public:
  explicit LinkFixture(LinkOptions options = {});
  ~LinkFixture();

  host::InProcessHost& host() { return *host_; }
  ScriptedClock& clock() { return clock_; }
  int slot() const { return slot_; }

  // Attaches and runs the body (again and again, as the same program). Returns the code of a DoorEnd that ended the
  // door, or nothing when the body returned.
  std::optional<int> run(const DoorBody& body);

  std::vector<SentMessage> sent();
  // The interrupts the door raised after its attach.
  int interrupts();
  void set_intercept(std::function<bool(const SentMessage&)> intercept);
  void set_child_body(DoorBody body);
  // Queues a message on the channel as the host would.
  void inject(uint16_t channel, const std::string& bytes);

 private:
  class RecordingPort;
  void run_child(int slot);

  ScriptedClock clock_;
  std::unique_ptr<host::InProcessHost> host_;
  int slot_ = -1;
  std::unique_ptr<RecordingPort> port_;
  std::ostringstream console_;
  std::mutex mutex_;
  std::vector<SentMessage> sent_;
  int interrupts_ = 0;
  bool attached_ = false;
  int runs_ = 0;
  std::function<bool(const SentMessage&)> intercept_;
  DoorBody child_body_;
};

// Little-endian message bytes from 16-bit words, then the given tail.
std::string words(std::initializer_list<uint16_t> values, const std::string& tail = "");

}  // namespace testing_support

#endif  // TALVO_TESTS_HOSTLINK_LINK_FIXTURE_H_
