/*
 * Checks how work is cut up and shared among threads in three ways: fixed ranges, pieces taken in
 * turn, and steps that wait for one another. The callbacks record what they were given, and the
 * tests then look for gaps, overlaps and wrong order. Task numbers come from the shared counter of
 * the test runner, which is not reset, so tests compare it before and after a call. A fault thrown
 * in a callback must come out of the call itself.
 */
#include "stems/workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "thread_runner.hpp"

namespace tamrix::stems {
namespace {

// Zero workers still means one, and requests above 16 are cut to 16.
TEST(Workers, Budget) {
  EXPECT_EQ(worker_count(0), 1u);
  EXPECT_EQ(worker_count(1), 1u);
  EXPECT_EQ(worker_count(16), 16u);
  EXPECT_EQ(worker_count(40), 16u);
}

TEST(Workers, RangesCoverEveryItemOnceInAlignedPieces) {
  struct Case {
    std::size_t count, workers, align, ranges;
  };
  // With 300 items, 4 workers and alignment 64, an even share of 75 rounds up to 128, which gives
  // 0-128, 128-256 and 256-300: three ranges, fewer than the workers.
  for (const Case c : {Case{100, 4, 1, 4}, Case{101, 4, 1, 4}, Case{3, 8, 1, 3}, Case{1000, 4, 64, 4},
                       Case{300, 4, 64, 3}, Case{5, 16, 64, 1}, Case{0, 4, 1, 0}}) {
    std::mutex lock;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    std::set<std::thread::id> threads;
    run_ranges(c.count, c.workers, c.align, [&](std::size_t begin, std::size_t end) {
      // The callback runs on several threads at once, so both containers need the lock.
      std::lock_guard hold(lock);
      seen.emplace_back(begin, end);
      threads.insert(std::this_thread::get_id());
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), c.ranges) << c.count << "/" << c.workers;
    // Once sorted, each range must begin where the one before ended; together with the final check
    // on next, this rules out gaps and overlaps.
    std::size_t next = 0;
    for (const auto& [begin, end] : seen) {
      EXPECT_EQ(begin, next);
      EXPECT_EQ(begin % c.align, 0u);
      EXPECT_LT(begin, end);
      next = end;
    }
    EXPECT_EQ(next, c.count);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);  // the caller only waits
  }
}

TEST(Workers, AFaultOfOneRangeReachesTheCallerAfterAllEnded) {
  std::atomic<int> done{0};
  EXPECT_THROW(run_ranges(40, 4, 1,
                          [&](std::size_t begin, std::size_t) {
                            if (begin == 0) throw std::runtime_error("range failed");
                            ++done;
                          }),
               std::runtime_error);
  // Of the four ranges only the one at 0 throws; a count of 3 right after the call shows that the
  // others were run to their end before the fault was passed on.
  EXPECT_EQ(done.load(), 3);
}

TEST(Workers, PiecesCoverEveryItemOnceAndTheWorkersShareThem) {
  struct Case {
    std::size_t count, workers, piece, pieces, tasks;
  };
  // Tasks are the smaller of workers and pieces: 30 items in tens make 3 pieces, so 8 workers
  // shrink to 3 tasks. A piece size of 0 counts as 1, and 0 workers count as 1.
  for (const Case c : {Case{100, 4, 10, 10, 4}, Case{101, 4, 10, 11, 4}, Case{30, 8, 10, 3, 3},
                       Case{7, 3, 0, 7, 3}, Case{5, 0, 2, 3, 1}, Case{0, 4, 8, 0, 0}}) {
    std::mutex lock;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    const std::size_t before = test::runner_tasks().load();
    run_pieces(c.count, c.workers, c.piece, [&](std::size_t begin, std::size_t end) {
      std::lock_guard hold(lock);
      seen.emplace_back(begin, end);
    });
    EXPECT_EQ(test::runner_tasks().load() - before, c.tasks) << c.count << "/" << c.workers;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), c.pieces) << c.count << "/" << c.workers;
    std::size_t next = 0;
    for (const auto& [begin, end] : seen) {
      EXPECT_EQ(begin, next);
      EXPECT_EQ(begin % std::max<std::size_t>(c.piece, 1), 0u);
      EXPECT_LT(begin, end);
      next = end;
    }
    EXPECT_EQ(next, c.count);
  }
}

TEST(Workers, AFaultOfOnePieceStopsThePiecesNotYetTakenAndReachesTheCaller) {
  // One worker takes the pieces in order: the fault in the third leaves the rest untaken.
  std::vector<std::size_t> taken;
  // A single worker also means that taken needs no lock.
  EXPECT_THROW(run_pieces(100, 1, 10,
                          [&](std::size_t begin, std::size_t) {
                            taken.push_back(begin);
                            if (begin == 20) throw std::runtime_error("piece failed");
                          }),
               std::runtime_error);
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 10, 20}));
}

TEST(Workers, StepsStartOnlyOnceTheStepBeforeHasEndedAndRunOnOneStartOfTheWorkers) {
  // An empty step between two others: the third still waits for the first.
  const std::vector<std::size_t> counts{7, 1, 0, 40, 3, 25};
  for (const std::size_t workers : {1u, 4u, 16u}) {
    std::vector<std::atomic<std::size_t>> ended(counts.size());
    std::vector<std::vector<std::atomic<int>>> runs;
    for (const std::size_t c : counts) runs.emplace_back(c);
    std::atomic<int> early{0};
    std::vector<std::pair<std::size_t, std::size_t>> order;  // with one worker: the order taken
    const std::size_t before = test::runner_tasks().load();
    // Each item checks that all earlier steps have their full count of ended items. A mismatch is
    // only counted here and judged after the call.
    run_steps(counts, workers, [&](std::size_t step, std::size_t item) {
      for (std::size_t s = 0; s < step; ++s)
        if (ended[s].load() != counts[s]) ++early;
      // Only the one-worker run may write here, since the vector has no lock.
      if (workers == 1) order.emplace_back(step, item);
      std::this_thread::yield();  // lets another worker run ahead if it may
      ++runs[step][item];
      // Counted last, so a full count means that the items of the step have done their work.
      ++ended[step];
    });
    // One batch of tasks serves all the steps; starting workers anew for each step would raise
    // this number.
    EXPECT_EQ(test::runner_tasks().load() - before, workers) << workers;
    EXPECT_EQ(early.load(), 0) << workers;
    for (std::size_t s = 0; s < counts.size(); ++s) {
      EXPECT_EQ(ended[s].load(), counts[s]);
      for (const auto& r : runs[s]) EXPECT_EQ(r.load(), 1);
    }
    if (workers == 1) {
      // 7 + 1 + 0 + 40 + 3 + 25 = 76 items; sorted pairs mean step by step, and by item within a
      // step.
      ASSERT_EQ(order.size(), 76u);
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
  }
  run_steps(std::vector<std::size_t>{0, 0}, 4, [](std::size_t, std::size_t) { FAIL(); });
}

TEST(Workers, AFaultInAStepStopsTheItemsNotYetRunAndReachesTheCaller) {
  const std::vector<std::size_t> counts{4, 4, 4};
  std::atomic<int> after{0};
  EXPECT_THROW(run_steps(counts, 3,
                         [&](std::size_t step, std::size_t item) {
                           // Other items of step 1 may or may not run, depending on timing, so
                           // only step 2 is counted.
                           if (step == 1 && item == 0) throw std::runtime_error("item failed");
                           if (step == 2) ++after;
                         }),
               std::runtime_error);
  EXPECT_EQ(after.load(), 0);  // the step after the fault waited for it, then found the stop
}

TEST(Workers, RangesRunAsTasksOfTheProgramsRunner) {
  // The runner set before the tests must stay: had this empty one replaced it, the ranges below
  // would never run.
  EXPECT_FALSE(set_task_runner([](std::size_t, const std::function<void(std::size_t)>&) {}));  // set once
  const std::size_t before = test::runner_tasks().load();
  std::atomic<int> ran{0};
  run_ranges(10, 4, 1, [&](std::size_t, std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(test::runner_tasks().load() - before, 4u);
  run_ranges(0, 4, 1, [&](std::size_t, std::size_t) { ++ran; });
  EXPECT_EQ(test::runner_tasks().load() - before, 4u);  // nothing to cut: no task
}

}  // namespace
}  // namespace tamrix::stems
