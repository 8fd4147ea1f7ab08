// The data directory that `vindel-host play` gives the door when no door
// command is named: $TALVO_DATA_DIR if set, else
// ${XDG_DATA_HOME:-~/.local/share}/talvo/. The first run prepares it from
// the shipped data directory (the files the build put beside the programs)
// and writes a talvo.cfg with a fresh random sysop password, which it names
// to the sysop on standard error. Playing never writes into the checkout.
#ifndef TALVO_HOST_PLAY_DATA_DIR_H_
#define TALVO_HOST_PLAY_DATA_DIR_H_

#include <string>

namespace host {

// The directory, with its trailing '/'.
std::string default_play_data_dir();

// Copies the shipped files that the directory lacks and writes talvo.cfg
// when it has none. Throws std::runtime_error naming what failed.
void prepare_data_dir(const std::string& directory, const std::string& shipped_directory);

// A fresh random password of letters and digits.
std::string random_password();

}  // namespace host

#endif  // TALVO_HOST_PLAY_DATA_DIR_H_
