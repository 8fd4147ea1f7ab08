// The sysop's log of vindel-host: one line per event, each with a UTC
// timestamp, a level and, for an event of a node, "node N: " before the text.
//
//   2026-12-24T03:45:52.123Z vindel-host[4711] info: node 2: the door ended
//
// A run opens its log once, early, with open_log("stderr" | "syslog" | PATH),
// and every part of the host then writes through log_info(), log_warning(),
// log_error() or write_log(). Until open_log() is called the lines go to
// standard error. A file is opened for appending (created 0640); SIGHUP
// makes the next line reopen the file by its name, so logrotate can move it
// away (install_reopen_on_sighup(); SIGHUP changes nothing else). With
// syslog(3) the level is the line's priority (facility daemon) and the
// timestamp is syslog's own.
//
// Control bytes of a line (a door's output, a caller's name) are written as
// '?', so no line can forge a second one or send escapes to a terminal that
// shows the log. Lines may be written from any thread.
#ifndef TALVO_HOST_LOG_LOG_H_
#define TALVO_HOST_LOG_LOG_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class LogLevel { kDebug, kInfo, kWarning, kError };

std::string_view log_level_name(LogLevel level);

// Where the lines go: "stderr", "syslog" or the path of a file. False, with
// what failed in `error`, when the file cannot be opened (the log stays as
// it was).
bool open_log(const std::string& target, std::string& error);

// SIGHUP from now on reopens a log file (at its next line).
void install_reopen_on_sighup();

void write_log(LogLevel level, std::string_view text);
// `node` counts from 1, as the sysop sees it.
void write_log(LogLevel level, int node, std::string_view text);
inline void log_info(std::string_view text) { write_log(LogLevel::kInfo, text); }
inline void log_warning(std::string_view text) { write_log(LogLevel::kWarning, text); }
inline void log_error(std::string_view text) { write_log(LogLevel::kError, text); }

// `seconds` since the epoch, in UTC, as strftime's `format` writes it.
std::string utc_time_text(int64_t seconds, const char* format);

// One line as it is written to a file or standard error, with its newline.
std::string format_log_line(std::chrono::system_clock::time_point when, int pid, LogLevel level,
                            std::string_view text);

}  // namespace host

#endif  // TALVO_HOST_LOG_LOG_H_
