// How a separation's workers share its cores: each holds its window's threads, the cores of
// workers that end go to the windows still running, up to an even share each, and the threads
// held never add up to more than the cores (beyond what a last round's start asks for).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "stems/separate.hpp"

namespace tamrix::stems {
namespace {

unsigned held(const std::vector<CoreShare::Hold>& holds) {
  unsigned sum = 0;
  for (const CoreShare::Hold& h : holds) sum += h.threads();
  return sum;
}

// The windows of the running workers ask in turn, as they do between their steps, until none
// takes another core.
void settle(CoreShare& share, std::vector<CoreShare::Hold>& holds, const std::vector<bool>& running) {
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t w = 0; w < holds.size(); ++w) {
      if (!running[w]) continue;
      const unsigned before = holds[w].threads();
      changed = share.grow(holds[w]) != before || changed;
    }
  }
}

// Seven workers on seven cores, as on an 8-core machine: one thread each while all run; then the
// workers end one by one (the last window taken), and the windows left take up their cores.
TEST(CoreShare, TheCoresOfEndedWorkersGoToTheWindowsLeft) {
  CoreShare share(7, 7);
  std::vector<CoreShare::Hold> holds(7);
  for (CoreShare::Hold& h : holds) share.start_window(h, 1);
  for (CoreShare::Hold& h : holds) EXPECT_EQ(share.grow(h), 1u);
  EXPECT_EQ(share.free_cores(), 0);

  struct After {
    std::size_t ended;           // workers 0 .. ended - 1 have ended
    std::vector<unsigned> want;  // the threads of the others once they have asked in turn
  };
  const std::vector<After> steps = {
      {1, {2, 1, 1, 1, 1, 1}},  // 6 running: at most 2 each, one core free
      {2, {2, 2, 1, 1, 1}},     // 5 running: worker 1's core and the one it took
      {3, {2, 2, 2, 1}},        // 4 running: 2 each at most, all 7 cores in use
      {4, {3, 3, 1}},           // 3 running: 3 at most, the first to ask first
      {5, {4, 3}},              // 2 running: 4 at most
      {6, {7}},                 // the last window takes every core
  };
  std::vector<bool> running(holds.size(), true);
  for (const After& step : steps) {
    share.leave(holds[step.ended - 1]);
    running[step.ended - 1] = false;
    settle(share, holds, running);
    std::vector<unsigned> got;
    for (std::size_t w = step.ended; w < holds.size(); ++w) got.push_back(holds[w].threads());
    EXPECT_EQ(got, step.want) << step.ended << " ended";
    EXPECT_LE(held(holds), 7u) << step.ended << " ended";
    EXPECT_EQ(static_cast<int>(held(holds)) + share.free_cores(), 7) << step.ended << " ended";
  }
  share.leave(holds.back());
  EXPECT_EQ(share.free_cores(), 7);
}

// A worker keeps its threads from one window to the next: a window on fewer gives the rest
// back, one on more (a last round sharing the cores among fewer windows) takes them even when
// none is free, and no window grows while the cores are overdrawn.
TEST(CoreShare, AWindowStartsOnItsRoundsThreadsAndGrowsOnlyIntoFreeCores) {
  CoreShare share(6, 3);
  std::vector<CoreShare::Hold> holds(3);
  for (CoreShare::Hold& h : holds) share.start_window(h, 2);
  EXPECT_EQ(share.free_cores(), 0);
  share.start_window(holds[0], 6);  // the last round: one window on all six
  EXPECT_EQ(holds[0].threads(), 6u);
  EXPECT_EQ(share.free_cores(), -4);
  EXPECT_EQ(share.grow(holds[1]), 2u);  // nothing free: no growth
  share.leave(holds[1]);
  share.leave(holds[2]);
  EXPECT_EQ(share.free_cores(), 0);
  EXPECT_EQ(share.grow(holds[0]), 6u);
  share.start_window(holds[0], 1);  // fewer: five go back
  EXPECT_EQ(share.free_cores(), 5);
  EXPECT_EQ(share.grow(holds[0]), 2u);  // taken up again by the one left, one per ask
  settle(share, holds, {true, false, false});
  EXPECT_EQ(holds[0].threads(), 6u);
  EXPECT_EQ(share.free_cores(), 0);
  share.leave(holds[0]);
  EXPECT_EQ(share.free_cores(), 6);
}

// Workers starting windows, asking for more and ending in any order: the threads held and the
// free cores always add up to the cores; a window beyond its start count never holds more than
// the even share of the workers running; a window takes one core per ask; and once the running
// windows have asked in turn until none takes more, either no core is free or every window is at
// its share.
TEST(CoreShare, AnyOrderOfEventsKeepsTheCountsWithinTheCores) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 200; ++round) {
    const unsigned cores = 1 + random() % 16;
    const std::size_t workers = 1 + random() % 12;
    CoreShare share(cores, workers);
    std::vector<CoreShare::Hold> holds(workers);
    std::vector<unsigned> started(workers, 0);
    std::vector<bool> running(workers, true);
    const unsigned base = std::max(cores / static_cast<unsigned>(workers), 1u);
    for (std::size_t w = 0; w < workers; ++w) {
      share.start_window(holds[w], base);
      started[w] = base;
    }
    std::size_t left = workers;
    while (left > 0) {
      const std::size_t w = random() % workers;
      if (!running[w]) continue;
      switch (random() % 4) {
        case 0:
          share.leave(holds[w]);
          running[w] = false;
          --left;
          break;
        case 1:
          share.start_window(holds[w], base);
          started[w] = base;
          break;
        default: {
          const unsigned before = holds[w].threads();
          const unsigned got = share.grow(holds[w]);
          const unsigned even = (cores + static_cast<unsigned>(left) - 1) / static_cast<unsigned>(left);
          EXPECT_LE(got, std::max(started[w], even)) << cores << " cores, " << workers << " workers";
          EXPECT_LE(got, before + 1);
        }
      }
      EXPECT_EQ(static_cast<int>(held(holds)) + share.free_cores(), static_cast<int>(cores));
      if (left == 0) break;
      const unsigned even = (cores + static_cast<unsigned>(left) - 1) / static_cast<unsigned>(left);
      settle(share, holds, running);
      bool all_at_share = true;
      for (std::size_t k = 0; k < workers; ++k)
        if (running[k] && holds[k].threads() < even) all_at_share = false;
      EXPECT_TRUE(share.free_cores() <= 0 || all_at_share) << cores << " cores, " << workers << " workers";
    }
    EXPECT_EQ(share.free_cores(), static_cast<int>(cores));
  }
}

}  // namespace
}  // namespace tamrix::stems
