#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Threads.h"

using namespace MOLBRIC;

namespace {

using Runner = void (*)(size_t, int, const std::function<void(size_t)>&);

struct NamedRunner {
  const char* name;
  Runner run;
};

const NamedRunner kRunners[] = {{"runTasks", runTasks}, {"runTasksInStretches", runTasksInStretches}};

// How often each task ran, after `run` has returned.
std::vector<int> timesEachRan(Runner run, size_t count, int threads) {
  std::unique_ptr<std::atomic<int>[]> times(new std::atomic<int>[count]);
  for (size_t k = 0; k < count; ++k) times[k] = 0;
  run(count, threads, [&](size_t k) { ++times[k]; });
  return std::vector<int>(times.get(), times.get() + count);
}

// Every task runs exactly once, whatever the number of tasks beside the
// number of threads (none, fewer, as many, an uneven split, many more), and
// the helper threads kept from one call serve the next ones as well.
TEST(Threads, EveryTaskRunsExactlyOnce) {
  struct Case {
    size_t count;
    int threads;
  };
  const Case cases[] = {{0, 2}, {1, 4}, {2, 2}, {3, 2}, {5, 3}, {7, 0}, {100, 1}, {101, 2}, {1000, 3}, {997, 8}};
  for (const NamedRunner& runner : kRunners)
    for (int round = 0; round < 3; ++round)
      for (const Case& c : cases)
        EXPECT_EQ(timesEachRan(runner.run, c.count, c.threads), std::vector<int>(c.count, 1))
            << runner.name << ": " << c.count << " tasks on " << c.threads << " threads, round " << round;
}

// A task that runs tasks of its own (the helpers are busy with the outer
// call then) and callers on several threads at once (only one of them has
// the kept helpers) all get every task run once, without waiting forever.
TEST(Threads, NestedAndConcurrentCallsRunEveryTask) {
  for (const NamedRunner& runner : kRunners) {
    std::atomic<int> inner{0};
    runner.run(6, 2, [&](size_t) { runner.run(10, 2, [&](size_t) { ++inner; }); });
    EXPECT_EQ(inner, 60) << runner.name << ", nested";

    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
      callers.emplace_back([&] {
        for (int round = 0; round < 50; ++round) runner.run(20, 2, [&](size_t) { ++done; });
      });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(done, 4 * 50 * 20) << runner.name << ", concurrent";
  }
}

// The first exception a task throws comes out of the call, and the threads
// kept for the next call still run all of its tasks.
TEST(Threads, ATaskThrowingStopsTheCallAndLeavesTheNextWhole) {
  for (const NamedRunner& runner : kRunners) {
    for (size_t throwing : {size_t{0}, size_t{37}, size_t{99}}) {
      try {
        runner.run(100, 2, [&](size_t k) {
          if (k == throwing) throw std::runtime_error("task " + std::to_string(k));
        });
        ADD_FAILURE() << runner.name << ": no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "task " + std::to_string(throwing)) << runner.name;
      }
      EXPECT_EQ(timesEachRan(runner.run, 100, 2), std::vector<int>(100, 1)) << runner.name << " after a throw";
    }
  }
}

// One thread runs the tasks in order, as a scan on one thread always has.
TEST(Threads, OneThreadRunsTheTasksInOrder) {
  for (const NamedRunner& runner : kRunners) {
    std::vector<size_t> order;
    runner.run(50, 1, [&](size_t k) { order.push_back(k); });
    std::vector<size_t> rising(50);
    for (size_t k = 0; k < rising.size(); ++k) rising[k] = k;
    EXPECT_EQ(order, rising) << runner.name;
  }
}

}  // namespace
