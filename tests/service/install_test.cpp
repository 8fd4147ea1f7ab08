// The installed tree: `cmake --install` into a temporary prefix gives the
// expected files, a whole visit plays from them alone with the build tree
// out of reach, serve takes a caller to the installed door, only the serve
// program loads the SSH and web libraries, the unit passes systemd-analyze
// verify, and the Debian package made from the same rules holds the same
// files under /usr.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "talvo_version.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

namespace fs = std::filesystem;
using testing_support::build_dir;
using testing_support::run_process;
using testing_support::TempDataDir;

const std::set<std::string> kInstalledFiles = {
    "bin/talvo",
    "bin/talvo-deck",
    "bin/talvo-players",
    "bin/vindel-host",
    "etc/logrotate.d/vindel-host",
    "etc/talvo/vindel-host.toml",
    "lib/systemd/system/vindel-host.service",
    "libexec/talvo/talvo",
    "libexec/vindel-door-sandbox",
    "libexec/vindel-host-serve",
    "share/doc/talvo/LICENSE",
    "share/doc/talvo/README.md",
    "share/doc/talvo/examples/door32.sys",
    "share/doc/talvo/examples/vindel-host.toml",
    "share/man/man1/talvo-deck.1.gz",
    "share/man/man1/talvo-players.1.gz",
    "share/man/man1/talvo.1.gz",
    "share/man/man1/vindel-host.1.gz",
    "share/talvo/help.fil",
    "share/talvo/rules.fil",
    "share/talvo/talvo.ans",
    "share/talvo/talvo.asc",
    "share/talvo/talvo.dck",
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The browser terminal's page (share/talvo/web/) is there only when its
// npm packages were installed: it is left out of the lists compared.
bool is_web_page(const std::string& file) { return file.find("share/talvo/web/") != std::string::npos; }

// The files and links under `root`, relative to it.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string file = entry.path().lexically_relative(root).string();
    if ((!entry.is_directory() || entry.is_symlink()) && !is_web_page(file)) files.insert(file);
  }
  return files;
}

// One install for every test of this file, stripped as a package is (debug
// information would name the build tree).
class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDataDir;
    auto result = run_process({"cmake", "--install", build_dir(), "--prefix", prefix_->path(), "--strip"}, "");
    ASSERT_EQ(result.exit_code, 0) << result.output << result.error;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  static fs::path prefix() { return prefix_->path(); }

 private:
  static TempDataDir* prefix_;
};
TempDataDir* Installed::prefix_ = nullptr;

TEST_F(Installed, EveryFileInItsPlaceAndNoneNamesTheBuildTree) {
  EXPECT_EQ(files_under(prefix()), kInstalledFiles);
  EXPECT_EQ(fs::read_symlink(prefix() / "libexec/talvo/talvo"), "../../bin/talvo");
  EXPECT_TRUE(fs::is_regular_file(prefix() / "libexec/talvo/talvo"));
  const std::string build = fs::canonical(build_dir()).string();
  for (const std::string& file : kInstalledFiles) {
    EXPECT_EQ(read_text(prefix() / file).find(build), std::string::npos) << file << " names " << build;
  }
  const std::string unit = read_text(prefix() / "lib/systemd/system/vindel-host.service");
  EXPECT_NE(unit.find("ExecStart=" + (prefix() / "bin/vindel-host").string() + " serve --config " +
                      (prefix() / "etc/talvo/vindel-host.toml").string() + "\n"),
            std::string::npos)
      << unit;
}

TEST_F(Installed, AWholeVisitPlaysFromTheInstalledFilesAlone) {
  TempDataDir data;
  std::string script;
  for (int line = 0; line < 30; ++line) script += "\n";  // the opening's pages; more are menu prompts
  // Hands: B bets, or is no key at the menu after a hand of consecutive
  // cards (which takes no bet). The cards come from the clock, so a quick
  // script may meet the same hand each time; E after the menu.
  script += "P\n";
  for (int hand = 0; hand < 12; ++hand) script += "B\nP\n";
  script += "B\nE\n";
  std::ofstream(data.file_path("visit.in")) << script;
  const std::string play = (prefix() / "bin/vindel-host").string() + " play --raw --plain --name 'Ann Example' <" +
                           data.file_path("visit.in") + " >" + data.file_path("visit.out");
  // The build tree (and the checkout) are hidden under empty directories in
  // a mount namespace of the test's own.
  const std::string hide = "mount -t tmpfs none '" + fs::canonical(build_dir()).string() + "' && mount -t tmpfs none '" +
                           std::string(TALVO_SOURCE_ROOT) + "' && ";
  auto hidden = run_process({"unshare", "--mount", "--map-root-user", "sh", "-c", hide + "true"}, "");
  if (hidden.exit_code != 0) GTEST_SKIP() << "no mount namespace for the test: " << hidden.error;
  auto result = run_process({"unshare", "--mount", "--map-root-user", "sh", "-c", hide + play},
                            "", {{"TALVO_DATA_DIR", data.file_path("board/")}});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  const std::string output = read_text(data.file_path("visit.out"));
  // The opening and the hands show the shipped screens, rules and deck.
  for (const char* shown : {"\rTalvo Card Game by the Talvo developers", "T H E   C A R D   G A M E",
                            "THE RULES OF TALVO", "\rWelcome to Talvo Ann Example", "Card One", " of "}) {
    EXPECT_NE(output.find(shown), std::string::npos) << shown << " not in:\n" << output;
  }
  EXPECT_EQ(output.find("Notify Sysop"), std::string::npos) << output;
  EXPECT_EQ(output.find("Can't find"), std::string::npos) << output;
  for (const char* file : {"talvo.dck", "talvo.ans", "talvo.asc", "rules.fil", "help.fil", "talvo.cfg"}) {
    EXPECT_TRUE(fs::exists(data.file_path(std::string("board/") + file))) << file;
  }
  // A hand that was bet is stored when the caller leaves.
  if (output.find("\r        Card three is ") != std::string::npos) {
    EXPECT_NE(output.find(" 1. Ann Example"), std::string::npos) << output;
    EXPECT_NE(read_text(data.file_path("board/player.dat")).find("Ann Example"), std::string::npos);
  }
}

// `vindel-host serve` becomes the installed serve program; vindel-host
// itself loads none of the libraries that only serve needs.
TEST_F(Installed, ServeTakesACallerToTheInstalledDoorAndOnlyItLoadsTheSshAndWebLibraries) {
  const std::set<std::string> serve_only = {"libssh", "libwebsockets", "libssl", "libcrypto", "libgssapi_krb5",
                                            "libkrb5", "libtomlplusplus"};
  auto loaded_by = [&](const std::string& program) {
    auto listed = run_process({"ldd", (prefix() / program).string()}, "");
    EXPECT_EQ(listed.exit_code, 0) << listed.error;
    std::set<std::string> found;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      std::string name = line.substr(line.find_first_not_of(" \t"));
      name = name.substr(0, name.find(".so"));
      if (serve_only.count(name) != 0) found.insert(name);
    }
    return found;
  };
  EXPECT_EQ(loaded_by("bin/vindel-host"), std::set<std::string>{});
  EXPECT_EQ(loaded_by("libexec/vindel-host-serve"), serve_only);

  // A caller reaches the default door, talvo beside vindel-host, with the
  // shipped data: the serve program finds them from libexec/ as vindel-host
  // does from bin/.
  TempDataDir run;
  const std::string users = run.file_path("users.db");
  const std::string host = (prefix() / "bin/vindel-host").string();
  ASSERT_EQ(run_process({host, "user", "add", "Ann Example", "--users", users}, "s3cret-pw\n").exit_code, 0);
  testing_support::HostProcess serve({"env", "TALVO_DATA_DIR=" + run.file_path("board/"), host, "serve", "--port", "0",
                                      "--users", users, "--control", run.file_path("control")});
  const int port = serve.wait_for_port(30000);
  ASSERT_GT(port, 0) << serve.log();
  testing_support::TelnetTestClient caller(port);
  ASSERT_EQ(testing_support::log_in(caller, "Ann Example", "s3cret-pw"), "");
  EXPECT_TRUE(caller.wait_for("Talvo Card Game by the Talvo developers", 30000)) << caller.take() << serve.log();
  EXPECT_TRUE(fs::exists(run.file_path("board/talvo.dck")));
  EXPECT_EQ(serve.stop(SIGTERM), 0) << serve.log();
}

TEST_F(Installed, TheUnitPassesSystemdAnalyzeVerify) {
  if (run_process({"sh", "-c", "command -v systemd-analyze"}, "").exit_code != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup installs systemd)";
  }
  auto result = run_process({"systemd-analyze", "verify", (prefix() / "lib/systemd/system/vindel-host.service").string()},
                            "", {{"MANPATH", (prefix() / "share/man").string()}});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.error, "");
}

TEST_F(Installed, TheDebianPackageHoldsTheSameFilesUnderUsr) {
  TempDataDir out;
  auto made = run_process({"cpack", "-G", "DEB", "-B", out.path(), "--config", build_dir() + "/CPackConfig.cmake"}, "");
  ASSERT_EQ(made.exit_code, 0) << made.output << made.error;
  const std::string deb = out.file_path("talvo_" TALVO_VERSION "_amd64.deb");
  auto listing = run_process({"dpkg-deb", "--fsys-tarfile", deb}, "");
  ASSERT_EQ(listing.exit_code, 0) << listing.error;
  std::ofstream(out.file_path("files.tar"), std::ios::binary) << listing.output;
  auto names = run_process({"tar", "tf", out.file_path("files.tar")}, "");
  std::set<std::string> packaged;
  std::istringstream lines(names.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() != '/' && !is_web_page(line)) packaged.insert(line);
  }
  std::set<std::string> expected;
  for (const std::string& file : kInstalledFiles) {
    expected.insert(file.rfind("etc/", 0) == 0 ? "./" + file : "./usr/" + file);
  }
  EXPECT_EQ(packaged, expected);
  auto control = run_process({"dpkg-deb", "--field", deb, "Package", "Version", "Depends"}, "");
  EXPECT_NE(control.output.find("Package: talvo\nVersion: " TALVO_VERSION "\n"), std::string::npos) << control.output;
  // libsodium, SQLite and libtelnet are linked into the host (a quicker
  // start), so only the shared libraries it loads are dependencies.
  for (const char* library : {"adduser", "libuv1", "libtomlplusplus3"}) {
    EXPECT_NE(control.output.find(library), std::string::npos) << library << " not in " << control.output;
  }
  auto conffiles = run_process({"sh", "-c", "dpkg-deb --ctrl-tarfile '" + deb + "' | tar xO ./conffiles"}, "");
  EXPECT_EQ(conffiles.output, "/etc/talvo/vindel-host.toml\n/etc/logrotate.d/vindel-host\n");
}

}  // namespace
