/*
 * Runs a door body on its own thread against an in-process host, with a recording port between the
 * door's link and the host's port for that slot. Door interrupts pass through that wrapper, which
 * logs puts, offers them to the intercept and otherwise forwards them. Child programs talk to the
 * host's port directly, so their messages are neither recorded nor intercepted. One mutex guards
 * the log, the counter and both callbacks, since test, door and children may touch them from
 * different threads.
 */
#include "tests/hostlink/link_fixture.h"

#include <stdexcept>
#include <thread>

namespace testing_support {

class LinkFixture::RecordingPort : public platform::HostPort {
 public:
  RecordingPort(LinkFixture& fixture, platform::HostPort& inner) : fixture_(fixture), inner_(inner) {}
  void interrupt(uint8_t vector, platform::Registers& registers) override {
    if (vector == platform::kHostInterrupt && registers.ah() == hostlink::kServicePutMessage) {
      // DX holds the channel and CX the length; the string gets its full size first so that the
      // copy from DS:SI has room.
      SentMessage message{registers.dx, std::string(registers.cx, '\0')};
      fixture_.host_->memory().read_bytes(platform::FarAddress{registers.si, registers.ds}.linear(),
                                          message.bytes.data(), registers.cx);
      std::function<bool(const SentMessage&)> intercept;
      {
        std::lock_guard lock(fixture_.mutex_);
        if (fixture_.attached_) fixture_.sent_.push_back(message);
        // Copied so that it runs without the lock: an intercept that calls sent() or
        // set_intercept() would otherwise deadlock.
        intercept = fixture_.intercept_;
      }
      if (intercept && intercept(message)) {
        registers.ax = 0;
        count();
        return;
      }
    }
    count();
    inner_.interrupt(vector, registers);
  }

 private:
  void count() {
    std::lock_guard lock(fixture_.mutex_);
    if (fixture_.attached_) ++fixture_.interrupts_;
  }
  LinkFixture& fixture_;
  platform::HostPort& inner_;
};

LinkFixture::LinkFixture(LinkOptions options) {
  host::InProcessOptions host_options{.core = {.node_count = options.node_count}};
  host_options.program_runner = [this](int slot, const std::vector<std::string>&) { run_child(slot); };
  host_ = std::make_unique<host::InProcessHost>(std::move(host_options));
  for (size_t node = 0; node < options.callers.size(); ++node) {
    host_->configure_node(static_cast<uint16_t>(node), options.callers[node]);
  }
  slot_ = host_->open_program(0, "test-door");
  if (slot_ < 0) throw std::runtime_error("link fixture: no program slot");
  port_ = std::make_unique<RecordingPort>(*this, host_->port(slot_));
}

// The host must go first: a child still running uses mutex_ and child_body_, which are declared
// after host_ and would otherwise be destroyed before it.
LinkFixture::~LinkFixture() {
  host_->close_program(slot_);
  host_.reset();  // joins the children
}

std::optional<int> LinkFixture::run(const DoorBody& body) {
  if (runs_++ > 0) {
    // A door of the same slot again: it takes a fresh start message.
    host_->with_core([&](host::HostCore& core) { core.queue_start_channel(slot_, core.start_message(slot_)); });
  }
  std::optional<int> end;
  // Only DoorEnd may leave the body, as any other exception escaping this thread calls
  // std::terminate. The join below keeps the captured references valid.
  std::thread door([&] {
    platform::Machine machine(host_->memory(), clock_, port_.get(), host_->data_segment(slot_), console_);
    hostlink::HostLink link(machine);
    try {
      link.host_attach();
      {
        std::lock_guard lock(mutex_);
        // Set after host_attach() returns, which keeps the first attach's own traffic out of the
        // log and the count.
        attached_ = true;
      }
      body(link);
    } catch (const hostlink::DoorEnd& door_end) {
      end = door_end.code;
    }
  });
  door.join();
  return end;
}

void LinkFixture::run_child(int slot) {
  DoorBody body;
  {
    std::lock_guard lock(mutex_);
    // A copy lets the body run unlocked; when none is set, the child just attaches and ends.
    body = child_body_;
  }
  std::ostringstream console;
  platform::Machine machine(host_->memory(), clock_, &host_->port(slot), host_->data_segment(slot), console);
  hostlink::HostLink link(machine);
  try {
    link.host_attach();
    if (body) body(link);
  } catch (const hostlink::DoorEnd&) {
  }
}

std::vector<SentMessage> LinkFixture::sent() {
  std::lock_guard lock(mutex_);
  return sent_;
}

int LinkFixture::interrupts() {
  std::lock_guard lock(mutex_);
  return interrupts_;
}

void LinkFixture::set_intercept(std::function<bool(const SentMessage&)> intercept) {
  std::lock_guard lock(mutex_);
  intercept_ = std::move(intercept);
}

void LinkFixture::set_child_body(DoorBody body) {
  std::lock_guard lock(mutex_);
  child_body_ = std::move(body);
}

void LinkFixture::inject(uint16_t channel, const std::string& bytes) {
  host_->with_core([&](host::HostCore& core) {
    if (!core.queue_message(channel, host::MessageBytes(bytes.begin(), bytes.end()))) {
      // A refused message throws, so a test does not go on waiting for it.
      throw std::runtime_error("link fixture: channel " + std::to_string(channel) + " takes no message");
    }
  });
}

// For example, {0x1234, 5} with tail "hi" gives 34 12 05 00, then "hi".
std::string words(std::initializer_list<uint16_t> values, const std::string& tail) {
  std::string bytes;
  for (uint16_t value : values) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  return bytes + tail;
}

}  // namespace testing_support
