#include "Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

namespace MOLBRIC {

int ThreadGroup::start(int count, const std::function<void(int)>& body) {
  int started = 0;
  for (int t = 0; t < count; ++t) {
    try {
      threads.emplace_back(body, t);
    } catch (const std::system_error&) {
      break;  // the ones started carry the work
    }
    ++started;
  }
  return started;
}

void ThreadGroup::join() {
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
}

namespace {

// Waits up to 0.1 ms for `ready` before the caller goes to sleep. A scan's
// rounds follow each other within microseconds, and a thread that slept
// took some 20 microseconds to wake on the virtual machine we measure on,
// for the helpers at every round and for the caller when a helper finished
// after it: half a millisecond of a two-thread scan of 44 ms.
template <class Ready>
void awaitBriefly(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// Helper threads kept from one call to the next. A scan runs a score of
// short rounds; a thread started for each round costs its start-up, and
// lands on whichever processor is idle, so that it finds none of what it
// touched in the round before in its cache. One call at a time has the
// pool; a call made meanwhile (from another thread, or from inside a task)
// starts its own threads as before.
class HelperPool {
 public:
  // Runs body(0) ... body(helpers - 1) on pool threads beside body(-1) on
  // the caller; returns once every helper that took part is done. A helper
  // that wakes after the caller's own share is done is not waited for, so
  // helpers that never come (none could be started, say) cost nothing.
  // False when another call has the pool. body must not throw.
  bool run(int helpers, const std::function<void(int)>& body) {
    if (inUse.exchange(true)) return false;
    {
      std::lock_guard<std::mutex> lock(state);
      startUpTo(helpers);
      job = &body;
      wanted = helpers;
      ++generation;
    }
    wake.notify_all();
    body(-1);
    std::unique_lock<std::mutex> lock(state);
    job = nullptr;
    lock.unlock();
    awaitBriefly([this] { return working == 0; });
    lock.lock();
    allDone.wait(lock, [this] { return working == 0; });
    inUse = false;
    return true;
  }

 private:
  void startUpTo(int helpers) {
    while (static_cast<int>(threads.size()) < helpers) {
      const int index = static_cast<int>(threads.size());
      try {
        threads.emplace_back([this, index] { serve(index); });
      } catch (const std::system_error&) {
        return;  // the ones started carry the work
      }
    }
  }

  void serve(int index) {
    unsigned long long served = 0;
    std::unique_lock<std::mutex> lock(state);
    for (;;) {
      lock.unlock();
      awaitBriefly([&] { return generation != served; });
      lock.lock();
      wake.wait(lock, [&] { return job && generation != served && index < wanted; });
      served = generation;
      const std::function<void(int)>* body = job;
      ++working;
      lock.unlock();
      (*body)(index);
      lock.lock();
      if (--working == 0) allDone.notify_one();
    }
  }

  std::atomic<bool> inUse{false};  // set by the call that has the pool
  std::mutex state;  // guards everything below
  std::condition_variable wake, allDone;
  std::vector<std::thread> threads;
  const std::function<void(int)>* job = nullptr;
  int wanted = 0;
  // Changed under the lock, also read without it while waiting briefly.
  std::atomic<int> working{0};
  std::atomic<unsigned long long> generation{0};
};

// Never destroyed: its threads wait for work until the process ends, and a
// task run from another object's destructor at exit still finds it.
HelperPool& helperPool() {
  static HelperPool* pool = new HelperPool;
  return *pool;
}

// work(-1) on the calling thread and work(0) ... work(helpers - 1) beside it.
void runBeside(int helpers, const std::function<void(int)>& work) {
  if (helpers <= 0) {
    work(-1);
    return;
  }
  if (helperPool().run(helpers, work)) return;
  ThreadGroup group;
  group.start(helpers, work);
  work(-1);
}

int helpersFor(size_t count, int threads) {
  return std::max(0, std::min<int>(std::max(1, threads), static_cast<int>(std::min<size_t>(count, 1 << 20))) - 1);
}

// Keeps the first exception a task throws and makes the others stop.
class Failure {
 public:
  template <class Work>
  void guard(Work&& work) {
    try {
      work();
    } catch (...) {
      if (!failed.exchange(true)) caught = std::current_exception();
    }
  }
  bool happened() const { return failed; }
  void rethrow() const {
    if (caught) std::rethrow_exception(caught);
  }

 private:
  std::atomic<bool> failed{false};
  std::exception_ptr caught;
};

// One thread's own stretch of tasks [front, back) in one word, so that its
// owner taking from the front and another thread taking from the back never
// take the same task. A cache line each: the owner writes it every task.
class alignas(64) TaskStretch {
 public:
  void set(uint32_t front, uint32_t back) { ends = pack(front, back); }
  bool takeFront(size_t& task) { return take(true, task); }
  bool takeBack(size_t& task) { return take(false, task); }
  uint32_t left() const {
    const uint64_t now = ends.load(std::memory_order_relaxed);
    return backOf(now) - frontOf(now);
  }

 private:
  static uint64_t pack(uint32_t front, uint32_t back) { return static_cast<uint64_t>(back) << 32 | front; }
  static uint32_t frontOf(uint64_t e) { return static_cast<uint32_t>(e); }
  static uint32_t backOf(uint64_t e) { return static_cast<uint32_t>(e >> 32); }
  bool take(bool fromFront, size_t& task) {
    uint64_t now = ends.load();
    for (;;) {
      const uint32_t front = frontOf(now), back = backOf(now);
      if (front >= back) return false;
      const uint64_t after = fromFront ? pack(front + 1, back) : pack(front, back - 1);
      if (ends.compare_exchange_weak(now, after)) {
        task = fromFront ? front : back - 1;
        return true;
      }
    }
  }
  std::atomic<uint64_t> ends{0};
};

}  // namespace

void runTasks(size_t count, int threads, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  Failure failure;
  auto work = [&](int) {
    failure.guard([&] {
      for (size_t k; (k = next++) < count;) task(k);
    });
    if (failure.happened()) next = count;
  };
  runBeside(helpersFor(count, threads), work);
  failure.rethrow();
}

void runTasksInStretches(size_t count, int threads, const std::function<void(size_t)>& task) {
  if (count > UINT32_MAX) {
    runTasks(count, threads, task);
    return;
  }
  const int helpers = helpersFor(count, threads);
  const size_t stretchCount = static_cast<size_t>(helpers) + 1;
  std::unique_ptr<TaskStretch[]> stretches(new TaskStretch[stretchCount]);
  for (size_t s = 0; s < stretchCount; ++s)
    stretches[s].set(static_cast<uint32_t>(count * s / stretchCount),
                     static_cast<uint32_t>(count * (s + 1) / stretchCount));
  // Once its own stretch is done, a thread takes the last task of the
  // stretch with the most left, far from where that stretch's owner works.
  const auto takeFromOthers = [&](size_t& k) {
    for (;;) {
      size_t fullest = 0;
      uint32_t most = 0;
      for (size_t s = 0; s < stretchCount; ++s)
        if (stretches[s].left() > most) most = stretches[s].left(), fullest = s;
      if (most == 0) return false;
      if (stretches[fullest].takeBack(k)) return true;
    }
  };
  Failure failure;
  auto work = [&](int helper) {
    TaskStretch& own = stretches[static_cast<size_t>(helper + 1)];
    failure.guard([&] {
      size_t k;
      while (!failure.happened() && (own.takeFront(k) || takeFromOthers(k))) task(k);
    });
  };
  runBeside(helpers, work);
  failure.rethrow();
}

}  // namespace MOLBRIC
