// Where vindel-host finds what ships with it, from its own location
// (/proc/self/exe), never from a path of the build: installed, the programs
// are in PREFIX/bin/ and the shipped data directory is PREFIX/share/talvo/;
// in the build tree they are build/bin/ and build/data/.
#ifndef TALVO_HOST_INSTALL_PATHS_H_
#define TALVO_HOST_INSTALL_PATHS_H_

#include <string>

namespace host {

// The directory of the running program ("." when it cannot be read).
std::string program_directory();

// The shipped data directory (the first of the two that holds the deck),
// with its trailing '/'. Throws std::runtime_error naming the places looked
// at when neither does.
std::string shipped_data_dir();

}  // namespace host

#endif  // TALVO_HOST_INSTALL_PATHS_H_
