/*
 * Starts a program with pipes on its standard input, output and error, feeds it the input and
 * gathers what it writes until both output streams have ended. One poll loop serves the three
 * pipes, and a pipe drops out of the loop once it is finished. Only after that is the child waited
 * for and its exit status turned into a single number. Failing to make the pipes or to start the
 * program throws; a program that starts and then fails is reported through its exit code.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {

std::string build_dir() {
  const char* build = std::getenv("TALVO_BUILD_DIR");
  return build ? build : "build";
}

std::string build_bin(const std::string& name) { return build_dir() + "/bin/" + name; }

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& environment) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipes' original descriptors out of the child; the copies dup2 makes on
  // 0, 1 and 2 stay open. If the child kept the write end of its own input, it would never see end
  // of file there.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  // The map keeps one entry per name, so a value given by the caller replaces the inherited one
  // instead of standing beside it. Entries are split at the first '=', so A=b=c becomes the name A
  // with the value b=c.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : environment) merged[key] = value;
  std::vector<std::string> env_text;
  for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
  std::vector<char*> env_pointers;
  for (std::string& entry : env_text) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  // posix_spawnp wants writable, null-terminated arrays, hence the copy. `argv` needs at least one
  // word, since the first names the program, which is looked up on PATH if it has no slash.
  std::vector<std::string> words = argv;
  std::vector<char*> arg_pointers;
  for (std::string& word : words) arg_pointers.push_back(word.data());
  arg_pointers.push_back(nullptr);

  pid_t pid;
  int status = posix_spawnp(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. While it held the write ends of the output pipes, its
  // own reads could never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawnp returns the error number itself, so strerror gets `status` and not errno.
  if (status != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("spawning " + argv[0] + ": " + std::strerror(status));
  }
  // A child may exit without reading its input. With SIGPIPE ignored, the write then fails with an
  // error instead of killing the test; the setting stays in force for the whole process
  // afterwards.
  signal(SIGPIPE, SIG_IGN);
  ProcessResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to send, the pipe is closed at once, so the child reads end of file straight
  // away.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open || in_fd >= 0) {
    struct pollfd fds[3];
    int count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_open) { out_index = count; fds[count++] = {out_pipe[0], POLLIN, 0}; }
    if (err_open) { err_index = count; fds[count++] = {err_pipe[0], POLLIN, 0}; }
    if (in_fd >= 0) { in_index = count; fds[count++] = {in_fd, POLLOUT, 0}; }
    if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    // Tests for any event, not just POLLIN: a hang-up may come alone, and the read that follows
    // returns 0 and marks the stream as ended.
    if (out_index >= 0 && fds[out_index].revents) {
      ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
      if (n > 0) result.output.append(buffer, static_cast<size_t>(n)); else out_open = false;
    }
    if (err_index >= 0 && fds[err_index].revents) {
      ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
      if (n > 0) result.error.append(buffer, static_cast<size_t>(n)); else err_open = false;
    }
    if (in_index >= 0 && fds[in_index].revents) {
      // An error event without POLLOUT means the reader is gone, and is treated like a failed
      // write: the rest of the input is dropped.
      ssize_t n = (fds[in_index].revents & POLLOUT) ? write(in_fd, input.data() + written, input.size() - written) : -1;
      if (n > 0) written += static_cast<size_t>(n);
      if (n <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137, as a shell reports it.
  result.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return result;
}

}  // namespace testing_support
