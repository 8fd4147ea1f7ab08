// The bound on password hashes at once: starts beyond it wait, in order,
// and each release lets exactly one more start.
#include "host/accounts/password_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PasswordSlots, StartsBeyondTheLimitWaitInOrderAndEachReleaseStartsOne) {
  host::PasswordSlots slots(2);
  std::vector<int> started;
  for (int job = 0; job < 5; ++job) slots.when_free([&started, job] { started.push_back(job); });
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  EXPECT_EQ(slots.running(), 2);
  EXPECT_EQ(slots.waiting(), 3u);

  slots.release();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  slots.release();
  slots.release();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(slots.running(), 2);
  EXPECT_EQ(slots.waiting(), 0u);

  slots.release();
  slots.release();
  EXPECT_EQ(slots.running(), 0);
  slots.when_free([&started] { started.push_back(9); });  // a free slot: at once
  EXPECT_EQ(started.back(), 9);
}

TEST(PasswordSlots, AStartThatGivesItsSlotBackAtOnceLetsTheNextOneRun) {
  host::PasswordSlots slots(1);
  std::vector<int> started;
  slots.when_free([&] { started.push_back(0); });
  // A waiting start that finds it has nothing to do releases its slot
  // straight away (a caller gone while waiting): the one behind it runs.
  slots.when_free([&] {
    started.push_back(1);
    slots.release();
  });
  slots.when_free([&] { started.push_back(2); });
  slots.release();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(slots.running(), 1);
}

}  // namespace
