/* The floor that a door's start is measured against: two bare process
 * spawns and one frame. Run without arguments it makes a socketpair, spawns
 * itself as "spawn_floor child" with the other end as descriptor 3, waits
 * for the child's request frame, answers it, writes one byte on standard
 * output (the "first text") and waits for the child's end. The child sends
 * the frame, reads the answer and exits. Plain C on libc alone, so that its
 * own start costs what a process start costs. */
#include <spawn.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { kRequestFrame = 18, kReplyFrame = 16 };

static int child(void) {
  uint8_t frame[kRequestFrame] = {0};
  if (send(3, frame, sizeof frame, 0) != (ssize_t)sizeof frame) return 1;
  return recv(3, frame, sizeof frame, 0) == kReplyFrame ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "child") == 0) return child();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  char* child_argv[] = {argv[0], "child", NULL};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, NULL, child_argv, environ) != 0) return 1;
  close(pair[1]);
  uint8_t frame[kRequestFrame];
  if (recv(pair[0], frame, sizeof frame, 0) != kRequestFrame) return 1;
  if (send(pair[0], frame, kReplyFrame, 0) != kReplyFrame) return 1;
  if (write(1, "x", 1) != 1) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
