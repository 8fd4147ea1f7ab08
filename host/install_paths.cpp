#include "host/install_paths.h"

#include <filesystem>
#include <stdexcept>

namespace host {

namespace fs = std::filesystem;

std::string program_directory() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

std::string shipped_data_dir() {
  const fs::path base = fs::path(program_directory()).parent_path();
  const fs::path installed = base / "share" / "talvo";
  const fs::path built = base / "data";
  std::error_code error;
  // The deck marks the data directory: the build tree's share/talvo/ holds
  // only the browser terminal's page.
  for (const fs::path& candidate : {installed, built}) {
    // With the error_code overload a missing candidate is just false, so the loop goes on to the
    // next one.
    if (fs::is_regular_file(candidate / "talvo.dck", error)) return candidate.string() + "/";
  }
  throw std::runtime_error("no shipped data directory: neither " + installed.string() + " nor " + built.string() +
                           " holds talvo.dck");
}

}  // namespace host
