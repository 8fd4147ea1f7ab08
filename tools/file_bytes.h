// Whole-file reading and replacing for the sysop tools.
//
//   std::string bytes, error;
//   if (!read_file_bytes("player.dat", bytes, error)) report(error);
//   if (!replace_file("talvo.dck", bytes, error)) report(error);
//
// Files are read and written in binary mode, byte for byte. On failure
// `error` names the file and the reason ("player.dat: No such file or
// directory", "data/: is a directory"), ready to be shown to the sysop.
#ifndef TALVO_TOOLS_FILE_BYTES_H_
#define TALVO_TOOLS_FILE_BYTES_H_

#include <string>

namespace tools {

bool read_file_bytes(const std::string& path, std::string& bytes, std::string& error);

// Replaces `path` with `bytes`: writes "<path>.tmp" and renames it over
// `path`, so a door reading the file at that moment sees the old file or the
// new one, whole, never a part. On failure the old file is untouched and the
// temporary file is removed.
bool replace_file(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace tools

#endif  // TALVO_TOOLS_FILE_BYTES_H_
