// Leaving after a hand: the caller's record goes into the player file in
// standings order, under the lock and through a whole-file replacement, and
// the freshly written top ten is shown. And the top ten from the main menu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game_parts.h"
#include "game/top_ten.h"
#include "tests/support/attached_door.h"
#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/temp_data_dir.h"
#include "tests/visit/game_visit.h"

namespace {

using namespace game_visit;
using testing_support::DoorVisit;
using testing_support::encode_players;
using testing_support::from_menu;
using testing_support::kMenuPromptPlain;
using testing_support::kPressEnterPlain;
using testing_support::pass_opening;
using testing_support::player;
using testing_support::TempDataDir;

const std::string kCaller = "Ann Example";

// The texts after the leaving question: the list as shown, then "\r\r".
Texts after_leaving(const Texts& texts) {
  auto at = std::find(texts.begin(), texts.end(), leaving_plain(kCaller));
  return at == texts.end() ? Texts{} : Texts(at + 1, texts.end());
}

// The list as show_top_ten sends a file of these bytes (plain).
Texts shown(const std::string& list) {
  Texts out{kTopTenHeaderPlain};
  size_t at = 0;
  while (at < list.size()) {
    size_t end = std::min(list.find('\n', at) == std::string::npos ? list.size() : list.find('\n', at) + 1, list.size());
    out.push_back("\r" + list.substr(at, end - at));
    at = end;
  }
  return out;
}

class Standings : public testing::Test {
 protected:
  void SetUp() override { dir_.write_basics(); }

  // One hand won for 5 from 500 (a spread of 5 pays one bet), then E.
  DoorVisit& visit_with_one_hand() {
    visit_ = std::make_unique<DoorVisit>(testing_support::VisitOptions{.args = {"talvo", dir_.prefix()}});
    pass_opening(*visit_);
    visit_->clock().push(deal(card(3), card(8)));
    visit_->clock().push(third(card(5)));
    for (const char* line : {"P", "B", "E"}) visit_->type(line);
    return *visit_;
  }

  TempDataDir dir_;
  std::unique_ptr<DoorVisit> visit_;
};

TEST_F(Standings, TheCallerGoesInPlaceAndTheFreshListIsShown) {
  // The caller's old record stands last, out of order; it is dropped and the
  // new one goes before the first record that ranks below it.
  std::vector<game::PlayerRecord> stored = {player("Zed", 900, 7), player("Yolanda", 700, 3),
                                            player("Xavier", 300, 1), player("ANN EXAMPLE", 500, 2)};
  stored[1].name[25] = '\x99';  // bytes behind a NUL travel along
  dir_.write_players(stored);
  DoorVisit& visit = visit_with_one_hand();
  ASSERT_EQ(visit.run(), 0);
  // The returning caller's record keeps its stored spelling.
  EXPECT_EQ(rows(dir_.read_players()), (std::vector<Row>{{"Zed", 900, 7}, {"Yolanda", 700, 3},
                                                         {"ANN EXAMPLE", 505, 3}, {"Xavier", 300, 1}}));
  EXPECT_EQ(dir_.read_file("player.dat").substr(38, 38), encode_players({stored[1]}));
  const std::string list = dir_.read_file("topten.lst");
  EXPECT_EQ(list, game::top_ten_text(dir_.read_file("player.dat")));
  EXPECT_EQ(after_leaving(visit.texts()), shown(list) + Texts{"\r\r"});
  EXPECT_FALSE(dir_.exists("play.tmp"));
  EXPECT_FALSE(dir_.exists("topten.tmp"));
}

TEST_F(Standings, RecordsSavedByOthersDuringTheVisitAreKept) {
  dir_.write_players({player("Zed", 900, 7)});
  DoorVisit visit({.args = {"talvo", dir_.prefix()}});
  pass_opening(visit);
  visit.clock().push(deal(card(3), card(8)));
  visit.clock().push(third(card(5)));
  visit.start();
  testing_support::wait_for_menu(visit);  // the caller's record was looked up already
  dir_.write_players({player("Zed", 900, 7), player("Wendy", 501, 9)});
  for (const char* line : {"P", "B", "E"}) visit.type(line);
  ASSERT_EQ(visit.finish(), 0);
  EXPECT_EQ(rows(dir_.read_players()),
            (std::vector<Row>{{"Zed", 900, 7}, {"Ann Example", 505, 1}, {"Wendy", 501, 9}}));
}

TEST_F(Standings, AStaleTemporaryFileAddsNothing) {
  dir_.write_players({player("Zed", 900, 7)});
  dir_.write_file("play.tmp", encode_players({player("Ghost", 99999, 1), player("Zed", 900, 7)}));
  ASSERT_EQ(visit_with_one_hand().run(), 0);
  EXPECT_EQ(rows(dir_.read_players()), (std::vector<Row>{{"Zed", 900, 7}, {"Ann Example", 505, 1}}));
  EXPECT_FALSE(dir_.exists("play.tmp"));
}

TEST_F(Standings, AVisitThatCannotBeWrittenIsKeptAndStoredByTheNextSave) {
  const std::string old_players = encode_players({player("Zed", 900, 7), player("Ann Example", 100, 2)});
  const std::string old_list = game::top_ten_text(old_players);
  dir_.write_file("player.dat", old_players);
  dir_.write_file("topten.lst", old_list);
  DoorVisit visit({.args = {"talvo", dir_.prefix()}});
  pass_opening(visit);
  visit.clock().push(deal(card(3), card(8)));
  visit.clock().push(third(card(5)));
  visit.start();
  testing_support::wait_for_menu(visit);
  // The player file cannot be read when the caller leaves.
  std::filesystem::rename(dir_.file_path("player.dat"), dir_.file_path("player.away"));
  std::filesystem::create_directory(dir_.file_path("player.dat"));
  for (const char* line : {"P", "B", "E"}) visit.type(line);
  testing::internal::CaptureStderr();
  ASSERT_EQ(visit.finish(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  // The caller sees the list as it stands, and the door ends as always.
  EXPECT_EQ(after_leaving(visit.texts()), shown(old_list) + Texts{"\r\r"});
  EXPECT_NE(said.find("the visit is kept in " + dir_.prefix() + "pending."), std::string::npos) << said;
  EXPECT_EQ(dir_.read_file("topten.lst"), old_list);

  std::filesystem::remove(dir_.file_path("player.dat"));
  std::filesystem::rename(dir_.file_path("player.away"), dir_.file_path("player.dat"));
  ASSERT_EQ(game_visit::visit_with_one_hand(dir_.prefix(), "Bob", card(9)), 0);
  // Ann's visit (100 + 5, one more hand) is stored once, with Bob's.
  EXPECT_EQ(rows(dir_.read_players()),
            (std::vector<Row>{{"Zed", 900, 7}, {"Bob", 495, 1}, {"Ann Example", 105, 3}}));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("pending.")) << entry.path();
  }
}

TEST_F(Standings, AListThatIsNoFileIsLeftAloneAndTheRecordIsSaved) {
  dir_.write_players({player("Zed", 900, 7)});
  std::filesystem::create_directory(dir_.file_path("topten.lst"));
  ASSERT_EQ(visit_with_one_hand().run(), 0);
  EXPECT_EQ(rows(dir_.read_players()), (std::vector<Row>{{"Zed", 900, 7}, {"Ann Example", 505, 1}}));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file_path("topten.lst")));
  EXPECT_FALSE(dir_.exists("topten.tmp"));
}

TEST(WriteTopTen, RewritesTheListWholeFromThePlayerFileAndShowsIt) {
  TempDataDir dir;
  dir.write_players({player("Zed", 900, 7), player("Yolanda", 700, 3), player("Xavier", -30, 1)});
  dir.write_file("topten.lst", std::string(1000, 'x'));
  testing_support::AttachedDoor attached(dir.prefix());
  game::write_top_ten(attached.door());
  const std::string list = dir.read_file("topten.lst");
  EXPECT_EQ(list, game::top_ten_text(dir.read_file("player.dat")));
  EXPECT_EQ(attached.texts(), shown(list));
  EXPECT_FALSE(dir.exists("topten.tmp"));
}

// --- The list from the main menu -------------------------------------------

class TopTenFromTheMenu : public testing::Test {
 protected:
  void SetUp() override { dir_.write_basics(); }
  Texts show(bool ansi = false) {
    DoorVisit visit({.ansi = ansi, .args = {"talvo", dir_.prefix()}});
    pass_opening(visit);
    visit.type("T");
    visit.type("");
    visit.type("E");
    EXPECT_EQ(visit.run(), 0);
    return from_menu(visit.texts());
  }
  TempDataDir dir_;
};

TEST_F(TopTenFromTheMenu, NoListWaitsForEnter) {
  EXPECT_EQ(show(), (Texts{kMenuPromptPlain, kTopTenHeaderPlain, kNoOnePlain, kPressEnterPlain, kMenuPromptPlain}));
}

TEST_F(TopTenFromTheMenu, AnEmptyListShowsTheHeaderAlone) {
  dir_.write_file("topten.lst", "");
  // The ENTER answer meets the menu, which takes it as no key.
  EXPECT_EQ(show(), (Texts{kMenuPromptPlain, kTopTenHeaderPlain, kMenuPromptPlain, kMenuPromptPlain}));
}

TEST_F(TopTenFromTheMenu, EveryLineOfTheListStartsWithACarriageReturn) {
  const std::string list = game::top_ten_text(
      encode_players({player("Zed", 900, 7), player("Yolanda", 700, 3), player("Xavier", -30, 1)}));
  dir_.write_file("topten.lst", list);
  EXPECT_EQ(show(), (Texts{kMenuPromptPlain} + shown(list) + Texts{kMenuPromptPlain, kMenuPromptPlain}));
  Texts ansi = show(true);
  ASSERT_EQ(ansi.size(), 8u);
  EXPECT_EQ(ansi[1],
            "\r   \x1b[0;1;35mPlayer Name                   \x1b[0;1;36mNumber of Hands            \x1b[0;1;32mBalance");
  EXPECT_EQ(ansi[2], "\r\x1b[0;1;33m\n");
  EXPECT_EQ(ansi[5], "\r\x1b[0;1;33m" + list.substr(list.rfind('\n') + 1));
  const Texts ansi_no_one = [&] {
    std::filesystem::remove(dir_.file_path("topten.lst"));
    return show(true);
  }();
  EXPECT_EQ(ansi_no_one[2], "\r\r\x1b[0;1;31mNo one on the list!");
}

}  // namespace
