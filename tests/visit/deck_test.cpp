// The deck file and the drawing of cards: the three index rules as a table,
// the reading of one record, a deck that cannot give the card, and the
// reading that picks cards under DRAWS RANDOM.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <sstream>

#include "game/game_parts.h"
#include "platform/random_source.h"
#include "tests/support/attached_door.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::AttachedDoor;
using testing_support::TempDataDir;

// Checks how clock readings become deck indices and how one deck record is read into the door's
// current card. The index rules are pure functions, so tables of readings and expected indices
// cover them. The drawing tests write a deck into a temporary directory, attach a door to it and
// call draw_card directly, looking at the card, the texts sent and the DoorEnd exception that ends
// the door. The last test covers the step before all this, reading the time itself.
game::TimeOfDay at(uint8_t second, uint8_t hundredths) { return game::TimeOfDay{12, 30, second, hundredths}; }

struct FirstCase {
  uint8_t second, hundredths;
  uint16_t one, two;
};

class FirstCardIndices : public testing::TestWithParam<FirstCase> {};

TEST_P(FirstCardIndices, FromSecondsAndHundredths) {
  const FirstCase& c = GetParam();
  // 99 is no index of a 52-card deck, so an output the function failed to set would show up in the
  // comparison.
  uint16_t one = 99, two = 99;
  game::first_card_indices(at(c.second, c.hundredths), one, two);
  EXPECT_EQ(one, c.one) << int(c.second) << "." << int(c.hundredths);
  EXPECT_EQ(two, c.two) << int(c.second) << "." << int(c.hundredths);
}

// A value above 51 is halved: 56.99 gives 28 and 49, while 51 stays as it is. Two thirds is cut to
// a whole number, so a clash at 1 gives 0, and a clash at 0 leaves both indices equal.
INSTANTIATE_TEST_SUITE_P(
    Readings, FirstCardIndices,
    testing::Values(FirstCase{10, 75, 10, 37}, FirstCase{56, 99, 28, 49}, FirstCase{51, 52, 51, 26},
                    FirstCase{52, 0, 26, 0},
                    // The clash rule: index two becomes two thirds of index one.
                    FirstCase{45, 45, 45, 30}, FirstCase{51, 51, 51, 34}, FirstCase{0, 0, 0, 0},
                    FirstCase{54, 27, 27, 18},  // a clash after halving
                    FirstCase{1, 1, 1, 0}));

struct ThirdCase {
  uint8_t second, hundredths;
  uint16_t one, two, three;
};

class ThirdCardIndex : public testing::TestWithParam<ThirdCase> {};

TEST_P(ThirdCardIndex, FromANewReading) {
  const ThirdCase& c = GetParam();
  EXPECT_EQ(game::third_card_index(at(c.second, c.hundredths), c.one, c.two), c.three)
      << int(c.second) << "." << int(c.hundredths) << " with " << c.one << ", " << c.two;
}

// The index starts as seconds plus hundredths, divided by three: 58 + 95 = 153 gives 51. 59 + 99 =
// 158 gives 52, one past the deck, hence the halving to 26. The last two rows swap indices one and
// two and expect the same 23.
INSTANTIATE_TEST_SUITE_P(
    Readings, ThirdCardIndex,
    testing::Values(ThirdCase{0, 0, 10, 20, 0}, ThirdCase{30, 60, 10, 20, 30}, ThirdCase{58, 95, 10, 20, 51},
                    ThirdCase{59, 99, 10, 20, 26},  // 52 is halved
                    ThirdCase{7, 8, 5, 10, 5},      // clash with index one, the result not tested again
                    ThirdCase{20, 16, 20, 12, 11},  // clash with index two
                    ThirdCase{59, 99, 26, 40, 23},  // halved, then a clash
                    ThirdCase{59, 99, 40, 26, 23}));

TEST(DrawCard, ReadsTheRecordAtTheIndexWhole) {
  TempDataDir dir;
  std::vector<testing_support::Card> cards = testing_support::standard_deck();
  cards[51] = {"Seventeen chars!!", 14};  // a name of 17 characters is shown whole
  dir.write_deck(cards);
  std::string deck = dir.read_file("talvo.dck");
  // A record takes 22 bytes and the reserved pair is its last two, read low byte first: 7f 80
  // becomes 0x807f.
  deck[10 * 22 + 20] = '\x7f';  // reserved bytes may hold anything
  deck[10 * 22 + 21] = '\x80';
  dir.write_file("talvo.dck", deck);

  AttachedDoor attached(dir.prefix());
  game::draw_card(attached.door(), 51);
  EXPECT_STREQ(attached.door().current_card.name, "Seventeen chars!!");
  EXPECT_EQ(attached.door().current_card.rank, 14);
  game::draw_card(attached.door(), 10);
  EXPECT_STREQ(attached.door().current_card.name, "Four of Hearts");
  EXPECT_EQ(attached.door().current_card.rank, 4);
  EXPECT_EQ(attached.door().current_card.reserved, 0x807f);
  // Drawing index 0 after index 10 also shows that the reserved bytes of the earlier card don't
  // linger.
  game::draw_card(attached.door(), 0);
  EXPECT_STREQ(attached.door().current_card.name, "Two of Clubs");
  EXPECT_EQ(attached.door().current_card.reserved, 0);
  EXPECT_TRUE(attached.texts().empty());
}

TEST(DrawCard, MissingOrShortDeckEndsTheDoorWithAMessage) {
  TempDataDir dir;
  const std::string kMessage = "\rThe card deck file talvo.dck is missing or incomplete!  Notify Sysop";
  std::string full;
  {
    dir.write_deck(testing_support::standard_deck());
    full = dir.read_file("talvo.dck");
  }
  struct Deck {
    const char* name;
    // No value means no file at all, which is a different case from a file of zero bytes.
    std::optional<std::string> bytes;
    uint16_t index;
  };
  // The cuts sit right at the edge: 51 * 22 bytes hold records 0 to 50, and 52 * 22 - 1 bytes lack
  // only the final byte of record 51.
  for (const Deck& deck : {Deck{"missing", std::nullopt, 0}, Deck{"51 records", full.substr(0, 51 * 22), 51},
                           Deck{"last record cut", full.substr(0, 52 * 22 - 1), 51}, Deck{"empty", "", 0}}) {
    SCOPED_TRACE(deck.name);
    if (deck.bytes) {
      dir.write_file("talvo.dck", *deck.bytes);
    } else {
      std::filesystem::remove(dir.file_path("talvo.dck"));
    }
    AttachedDoor attached(dir.prefix());
    attached.door().current_card.rank = 77;
    try {
      game::draw_card(attached.door(), deck.index);
      // draw_card must leave by throwing DoorEnd; reaching this line means it returned to the
      // caller without a card.
      ADD_FAILURE() << "the door went on";
    } catch (const hostlink::DoorEnd& end) {
      EXPECT_EQ(end.code, 0);
    }
    EXPECT_EQ(attached.texts(), std::vector<std::string>{kMessage});
  }
  dir.write_file("talvo.dck", full.substr(0, 51 * 22));
  AttachedDoor attached(dir.prefix());
  game::draw_card(attached.door(), 50);  // the records that are there still serve
  EXPECT_STREQ(attached.door().current_card.name, "Ace of Hearts");
}

TEST(ReadTimeOfDay, TakesTheClockThroughTheTimeOfDayInterrupt) {
  TempDataDir dir;
  AttachedDoor attached(dir.prefix());
  // Four different values, so that two fields swapped on the way would be noticed.
  attached.clock().push({23, 59, 58, 97});
  game::TimeOfDay time;
  game::read_time_of_day(attached.door(), time);
  EXPECT_EQ(time.hour, 23);
  EXPECT_EQ(time.minute, 59);
  EXPECT_EQ(time.second, 58);
  EXPECT_EQ(time.hundredths, 97);
}

// Gives the scripted bytes in order; fails with "no entropy" once they are
// used up.
class ScriptedRandom : public platform::RandomSource {
 public:
  void push(std::initializer_list<uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
  bool fill(uint8_t* bytes, size_t length, std::string& error) override {
    for (size_t i = 0; i < length; ++i) {
      if (bytes_.empty()) {
        error = "no entropy";
        return false;
      }
      bytes[i] = bytes_.front();
      bytes_.pop_front();
    }
    return true;
  }

 private:
  std::deque<uint8_t> bytes_;
};

// A door without a host over a scripted clock and random source, set to
// draw by the random source.
class RandomDraws : public testing::Test {
 protected:
  RandomDraws() { door_.config.random_draws = true; }

  game::TimeOfDay draw_time() {
    game::TimeOfDay time;
    game::read_draw_time(door_, time);
    return time;
  }

  platform::Memory memory_;
  testing_support::ScriptedClock clock_;
  ScriptedRandom random_;
  std::ostringstream console_;
  platform::Machine machine_{memory_, clock_, nullptr, 0x3000, console_, &random_};
  hostlink::HostLink link_{machine_};
  game::Door door_{link_};
};

TEST_F(RandomDraws, SecondThenHundredthsFromTheSourceWithoutTheClock) {
  clock_.push({12, 30, 10, 75});
  random_.push({239, 199});  // the last usable bytes: 59 and 99
  random_.push({240, 7, 200, 0});  // 240 and 200 are drawn again
  const game::TimeOfDay first = draw_time();
  EXPECT_EQ(first.second, 59);
  EXPECT_EQ(first.hundredths, 99);
  const game::TimeOfDay second = draw_time();
  EXPECT_EQ(second.second, 7);
  EXPECT_EQ(second.hundredths, 0);
  EXPECT_EQ(clock_.readings_left(), 1u);  // the clock is not read for a random draw
}

TEST_F(RandomDraws, AFailingSourceLeavesThatDrawToTheClockWithOneLogLine) {
  clock_.push({12, 30, 10, 75});
  clock_.push({12, 30, 45, 45});
  random_.push({30});  // a second, then nothing for the hundredths
  testing::internal::CaptureStderr();
  const game::TimeOfDay failed = draw_time();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.second, 10);
  EXPECT_EQ(failed.hundredths, 75);
  EXPECT_EQ(log, "talvo: DRAWS RANDOM: no entropy; the clock picks this draw\n");

  random_.push({1, 2});  // the source is back: the next draw is random again
  const game::TimeOfDay recovered = draw_time();
  EXPECT_EQ(recovered.second, 1);
  EXPECT_EQ(recovered.hundredths, 2);
  EXPECT_EQ(clock_.readings_left(), 1u);
}

TEST_F(RandomDraws, WithoutTheSettingTheClockDrawsAndTheSourceIsUntouched) {
  door_.config.random_draws = false;
  clock_.push({23, 59, 58, 97});
  random_.push({5, 5});
  const game::TimeOfDay time = draw_time();
  EXPECT_EQ(time.hour, 23);
  EXPECT_EQ(time.minute, 59);
  EXPECT_EQ(time.second, 58);
  EXPECT_EQ(time.hundredths, 97);
  std::string error;
  uint8_t left[2];
  EXPECT_TRUE(random_.fill(left, 2, error));
}

}  // namespace
