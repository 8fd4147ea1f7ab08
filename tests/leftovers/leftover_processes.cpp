/*
 * Scans /proc for processes whose executable or working directory lies under one directory. Both
 * public searches share the same scan and differ only in the link they resolve, exe or cwd. The
 * directory is first turned into a canonical prefix, then compared with each link's target, and a
 * match is filled in from the process's stat and cmdline. Processes may end between any two of
 * these reads, so a link or stat that cannot be read drops that entry, while a /proc that cannot
 * be opened throws.
 */
#include "tests/leftovers/leftover_processes.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace leftovers {
namespace {

// A file that cannot be opened yields an empty string, which is how a process that has just ended
// shows itself to read_stat().
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The directory as /proc/PID/exe spells paths under it: absolute, with
// symbolic links resolved, ending in '/'.
std::string directory_prefix(const std::string& directory) {
  std::error_code error;
  // The weak form accepts a path whose last parts do not exist, so a directory never created gives
  // a prefix that matches nothing.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(directory), error);
  if (error) resolved = std::filesystem::absolute(directory).lexically_normal();
  std::string prefix = resolved.string();
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // The closing slash keeps /tmp/build from matching /tmp/build-other/x.
  return prefix == "/" ? prefix : prefix + "/";
}

// Fills the parent and the age from /proc/PID/stat; false when the process
// has ended (or is a zombie).
bool read_stat(RunningProgram& program) {
  const std::string stat = read_whole("/proc/" + std::to_string(program.pid) + "/stat");
  const size_t close = stat.rfind(')');  // the command may hold blanks and brackets
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  fields >> state >> program.parent;
  if (!fields || state == "Z" || state == "X") return false;
  // Field 22, the start in clock ticks after boot, is the 20th after the
  // command.
  std::string field;
  // State and parent were fields 3 and 4, so skipping 17 passes fields 5 to 21 and leaves 22 next.
  for (int skipped = 0; skipped < 17 && fields >> field; ++skipped) {
  }
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return true;
  double uptime = 0;
  std::istringstream(read_whole("/proc/uptime")) >> uptime;
  // With 100 ticks a second, a start at 5000 and an uptime of 80.5 give 30.5, cut to 30.
  program.seconds = static_cast<long>(uptime - static_cast<double>(start_ticks) / sysconf(_SC_CLK_TCK));
  return true;
}

// The processes but `except` whose /proc/PID/`link` (exe, cwd) lies
// under `directory`.
std::vector<RunningProgram> programs_whose(const char* link, const std::string& directory, pid_t except) {
  const std::string prefix = directory_prefix(directory);
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) throw std::runtime_error(std::string("listing /proc: ") + std::strerror(errno));
  std::vector<RunningProgram> found;
  while (dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Names such as "self" parse as 0 and are skipped.
    if (pid <= 0 || *end != '\0' || pid == except) continue;
    const std::string base = "/proc/" + std::string(entry->d_name);
    std::error_code error;
    const std::string place = std::filesystem::read_symlink(base + "/" + link, error).string();
    // The kernel appends " (deleted)" at the end of a removed program's path, so the prefix still
    // matches.
    if (error || !place.starts_with(prefix)) continue;
    RunningProgram program;
    program.pid = static_cast<pid_t>(pid);
    program.executable = std::filesystem::read_symlink(base + "/exe", error).string();
    if (!read_stat(program)) continue;
    program.command = read_whole(base + "/cmdline");
    while (!program.command.empty() && program.command.back() == '\0') program.command.pop_back();
    // The arguments are separated by NUL bytes; the trailing ones went first, so no blank ends the
    // text.
    for (char& c : program.command) {
      if (c == '\0') c = ' ';
    }
    found.push_back(std::move(program));
  }
  return found;
}

}  // namespace

std::vector<RunningProgram> programs_running_under(const std::string& directory, pid_t except) {
  return programs_whose("exe", directory, except);
}

std::vector<RunningProgram> programs_working_in(const std::string& directory, pid_t except) {
  return programs_whose("cwd", directory, except);
}

std::string describe(const RunningProgram& program) {
  return "pid " + std::to_string(program.pid) + " (parent " + std::to_string(program.parent) + ", running " +
         std::to_string(program.seconds) + " s): " + program.executable +
         (program.command.empty() ? "" : ", run as: " + program.command);
}

}  // namespace leftovers
