// A stand-in for a host that dies under its door: run by a host as the door,
// it starts the real door named on its command line with a link and an
// output pipe of its own, and passes every frame between the host's link
// and the door's, and the door's output to its own standard error, until
// SIGUSR1 comes: it then closes its ends of the door's link and output pipe
// at once, as the death of the host does, and creates the file MARK to say
// that it has. Afterwards it waits for the door and ends with the door's
// status: its exit code, or 128 + the signal that killed it, said on
// standard error as well. When the host's link ends first, the door's ends
// are closed the same way.
//
//   link_cut MARK build/bin/talvo DATADIR/    (the argv of a door start)
//   kill(link_cut_pid, SIGUSR1);               // then wait for MARK
//
// The door inherits the environment and every other descriptor as they are
// (the host's tables and its data segment); its link is put at the number
// that VINDEL_LINK_FD names. It is killed should link_cut die first.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/link_protocol.h"
#include "platform/unique_fd.h"

namespace {

using platform::UniqueFd;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "link_cut: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(120);
}

void say(const std::string& line) {
  std::fprintf(stderr, "link_cut: %s\n", line.c_str());
  std::fflush(stderr);
}

// Starts the door with `door_link` at `link_number` and `output` as its
// standard output and error. Returns its pid.
pid_t start_door(char** argv, int link_number, int door_link, int output) {
  const pid_t host = getpid();
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid > 0) return pid;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != host) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(door_link, link_number) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) _exit(127);
  execv(argv[0], argv);
  _exit(127);
}

// Passes one frame from `from` to `to`. False when `from` has ended.
bool pass_frame(int from, int to) {
  char frame[8192];
  ssize_t got;
  do {
    got = recv(from, frame, sizeof frame, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  (void)!send(to, frame, static_cast<size_t>(got), MSG_NOSIGNAL);
  return true;
}

// Passes what the door wrote to standard error. False at its end.
bool pass_output(int from) {
  char bytes[4096];
  const ssize_t got = read(from, bytes, sizeof bytes);
  if (got <= 0) return got < 0 && errno == EINTR;
  (void)!write(2, bytes, static_cast<size_t>(got));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: link_cut MARK DOOR [ARGUMENTS...]\n");
    return 2;
  }
  const char* mark = argv[1];
  const char* link_text = std::getenv(platform::kLinkFdVariable);
  if (link_text == nullptr) {
    std::fprintf(stderr, "link_cut: no %s in the environment\n", platform::kLinkFdVariable);
    return 2;
  }
  // The inherited number stays taken until the door has started, so that
  // none of the descriptors below gets it.
  const int link_number = std::atoi(link_text);
  UniqueFd host_link(fcntl(link_number, F_DUPFD_CLOEXEC, 10));
  if (!host_link.valid()) fail("taking the host's link");

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
  UniqueFd door_link(pair[0]);
  UniqueFd door_end(pair[1]);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) fail("pipe");
  UniqueFd output(pipe_ends[0]);
  UniqueFd output_end(pipe_ends[1]);

  sigset_t cuts;
  sigemptyset(&cuts);
  sigaddset(&cuts, SIGUSR1);
  sigprocmask(SIG_BLOCK, &cuts, nullptr);
  UniqueFd signals(signalfd(-1, &cuts, SFD_CLOEXEC));
  if (!signals.valid()) fail("signalfd");

  const pid_t door = start_door(argv + 2, link_number, door_end.get(), output_end.get());
  close(link_number);
  door_end.reset();
  output_end.reset();

  auto cut = [&] {
    output.reset();
    door_link.reset();
    UniqueFd marked(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!marked.valid()) fail(std::string("creating ") + mark);
  };
  bool host_open = true;
  while (door_link.valid() || output.valid()) {
    pollfd polled[4] = {{signals.get(), POLLIN, 0},
                        {door_link.get(), POLLIN, 0},
                        {output.get(), POLLIN, 0},
                        {host_open && door_link.valid() ? host_link.get() : -1, POLLIN, 0}};
    if (poll(polled, 4, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (polled[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info) && door_link.valid()) {
        cut();
        continue;
      }
    }
    if (door_link.valid() && (polled[1].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !pass_frame(door_link.get(), host_link.get())) {
      door_link.reset();
    }
    if (output.valid() && (polled[2].revents & (POLLIN | POLLHUP | POLLERR)) && !pass_output(output.get())) {
      output.reset();
    }
    if (door_link.valid() && (polled[3].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !pass_frame(host_link.get(), door_link.get())) {
      host_open = false;
      cut();
    }
  }

  int status = 0;
  while (waitpid(door, &status, 0) < 0) {
    if (errno != EINTR) fail("waiting for the door");
  }
  if (WIFSIGNALED(status)) {
    say(std::string("the door was killed by ") + strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  say("the door exited with " + std::to_string(WEXITSTATUS(status)));
  return WEXITSTATUS(status);
}
