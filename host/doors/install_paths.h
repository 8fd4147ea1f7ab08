// Where vindel-host finds what ships with it, from its own location
// (/proc/self/exe), never from a path of the build: installed, the programs
// are in PREFIX/bin/, the serve program that `vindel-host serve` runs is
// PREFIX/libexec/vindel-host-serve and the shipped data directory is
// PREFIX/share/talvo/; in the build tree they are build/bin/,
// build/libexec/vindel-host-serve and build/data/.
#ifndef TALVO_HOST_DOORS_INSTALL_PATHS_H_
#define TALVO_HOST_DOORS_INSTALL_PATHS_H_

#include <sys/stat.h>

#include <string>

namespace host {

// The file name of the serve program.
inline constexpr const char* kServeProgramName = "vindel-host-serve";

// The directory of the running program ("." when it cannot be read).
std::string program_directory();

// The directory of vindel-host and the door (PREFIX/bin): the running
// program's, or for the serve program (in PREFIX/libexec/) PREFIX/bin.
std::string host_directory();

// The serve program beside vindel-host: PREFIX/libexec/vindel-host-serve.
std::string serve_program_path();

// Whether `program` (its stat) is vindel-host, the serve program or the
// running program itself.
bool is_host_program(const struct stat& program);

// The shipped data directory (the first of the two that holds the deck),
// with its trailing '/'. Throws std::runtime_error naming the places looked
// at when neither does.
std::string shipped_data_dir();

}  // namespace host

#endif  // TALVO_HOST_DOORS_INSTALL_PATHS_H_
