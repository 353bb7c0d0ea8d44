// Many texts read at once: the work for each text is done by one of several
// threads, each with instances of the filter of its own, and what the work
// gives is taken in the order of the texts, so that the output of a run is
// the same whatever the number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/output.h"

namespace txview {

// The most threads --jobs asks for: each has its stack in the 32-bit
// address space and a few descriptors open.
constexpr unsigned kMaxJobs = 128;

// The most bytes of texts held in memory (messages of a mailbox, standard
// input) that the units in hand may have between them, as much as one
// message may be: a mailbox of large messages takes about twice the memory
// of one job, not one message per thread (which a 32-bit process may not
// have).
constexpr uint64_t kMaxBytesInHand = 256ull << 20;

// The processors this process may run on, at least 1 and at most kMaxJobs:
// the default of --jobs.
unsigned UsableProcessors();

// The address space a job takes (its thread's stack, two instances of the
// filter with their files' blocks, the texts in hand), and what the run
// takes besides its jobs.
constexpr uint64_t kMemoryOfJob = 12ull << 20;
constexpr uint64_t kMemoryOfRun = 64ull << 20;

// jobs, or fewer where a limit of the address space (ulimit -v) holds no
// more: at least 1. A run that would need more memory than the limit gives
// reads fewer texts at once, with the same output.
unsigned JobsWithinMemory(unsigned jobs);

// What the work for one text writes, kept until the text's turn: text for
// standard output, and lines for standard error each after the text written
// before it.
class UnitOutput {
 public:
  void Out(std::string_view text) { out_ += text; }
  // A whole line, its newline included.
  void Err(std::string line) { errs_.emplace_back(out_.size(), std::move(line)); }
  // Standard output through out, each line of standard error in its place.
  void Replay(Output& out) const;

 private:
  std::string out_;
  std::vector<std::pair<size_t, std::string>> errs_;  // at which byte of out_, the line
};

// How long a thread with nothing to do watches for work before it sleeps:
// rounds of a spin-wait hint, some tens of microseconds, about the time one
// small message takes to be split from a mailbox.
constexpr int kWatchRounds = 1024;

inline void Pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Units of work done by up to `jobs` threads and given out on the thread that
// added them, in the order they were added. With one job the work is done in
// Add itself, no thread started. A few units per thread are in hand at a
// time, and units of at most kMaxBytesInHand bytes between them: Add waits
// for the oldest when the window is full. An exception of
// the work is thrown on the adding thread when its unit's turn comes, and the
// units after it are dropped (their results destroyed, never given out).
template <class Unit, class Result>
class OrderedWork {
 public:
  // The work sees a flag that is set once the run is ending: a long unit
  // may stop early, its result is not used.
  using WorkFn = std::function<Result(Unit& unit, const std::atomic<bool>& stop)>;
  using DoneFn = std::function<void(Result& result)>;

  OrderedWork(unsigned jobs, WorkFn work, DoneFn done)
      : work_(std::move(work)), done_(std::move(done)), jobs_(jobs > 1 ? JobsWithinMemory(jobs) : 0),
        window_(std::max<size_t>(jobs_, 1) * 2) {
    threads_.reserve(jobs_);
  }
  ~OrderedWork() {
    Stop();
    for (std::thread& t : threads_) t.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // bytes: what the unit holds in memory until its work is done.
  void Add(Unit unit, uint64_t bytes = 0) {
    // A thread for each unit until there are jobs of them: a run of one
    // text starts one.
    if (threads_.size() < jobs_) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        // The system gives no more threads (or no memory for one): the work
        // goes on with those it gave (with none, here), and gives the same.
        jobs_ = threads_.size();
      }
    }
    if (threads_.empty()) {
      Result result = work_(unit, stop_);
      done_(result);
      return;
    }
    GiveOut(window_ - 1, bytes < kMaxBytesInHand ? kMaxBytesInHand - bytes : 0);
    int unclaimed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_.push_back(Slot{std::move(unit), std::nullopt, nullptr, false, bytes});
      bytes_ += bytes;
      unclaimed = unclaimed_.fetch_add(1) + 1;
    }
    // A thread watching for work claims the unit without being woken. One
    // that stops watching tries to claim once more; had it stopped before
    // this unit was counted, it would not be counted as watching here. So
    // while there are as many watching as units unclaimed, none is left.
    if (unclaimed > watching_.load()) wanted_.notify_one();
  }

  // A result that needs no work, given out in its turn among the units.
  void AddDone(Result result) {
    if (threads_.empty()) {
      done_(result);
      return;
    }
    GiveOut(window_ - 1);
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(Slot{std::nullopt, std::move(result), nullptr, true, 0});
    if (taken_ + 1 == slots_.size()) ++taken_;  // else the threads step over it
  }

  // Gives out every unit added.
  void Finish() { GiveOut(0); }

  // Calls produce, which adds the units, then gives out all of them. When
  // produce throws, the units it added first are given out before its
  // exception goes on, as one job would have done them first.
  template <class Produce>
  auto Run(Produce produce) {
    try {
      auto answer = produce();
      Finish();
      return answer;
    } catch (...) {
      Finish();
      throw;
    }
  }

 private:
  struct Slot {
    std::optional<Unit> Work;  // none for a result added done
    std::optional<Result> Done;
    std::exception_ptr Error;
    bool Finished;
    uint64_t Bytes;  // held in memory until the work is done
  };

  // Gives out units in order until at most `keep` are in hand, holding at
  // most `room` bytes, waiting for those not finished; also gives out those
  // already finished after them.
  void GiveOut(size_t keep, uint64_t room = UINT64_MAX) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (slots_.empty() || failed_) return;
      if (!slots_.front().Finished) {
        if (slots_.size() <= keep && bytes_ <= room) return;
        finished_.wait(lock, [this] { return slots_.front().Finished; });
      }
      Slot slot = std::move(slots_.front());
      slots_.pop_front();
      bytes_ -= slot.Bytes;
      if (taken_ > 0) --taken_;  // a result added done may not have been stepped over yet
      lock.unlock();
      try {
        if (slot.Error) std::rethrow_exception(slot.Error);
        done_(*slot.Done);
      } catch (...) {
        // The units after it are neither given out nor worked on further.
        failed_ = true;
        Stop();
        throw;
      }
      lock.lock();
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true);
    }
    wanted_.notify_all();
  }

  // Claims one of the units added and not yet claimed: the thread that
  // claims one takes the oldest untaken unit.
  bool Claim() {
    int n = unclaimed_.load();
    while (n > 0) {
      if (unclaimed_.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
  }

  // A thread's loop: the oldest unit nobody has taken, until the end. With
  // nothing to do, a thread watches a little while for the next unit before
  // it sleeps: where one thread splits a mailbox of many small messages for
  // the others, waking a sleeping thread for each message would cost the
  // splitting thread as much as the splitting.
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!stop_.load() && !Claim()) {
        lock.unlock();
        watching_.fetch_add(1);
        bool claimed = false;
        for (int i = 0; i < kWatchRounds && !stop_.load(); ++i) {
          if (unclaimed_.load(std::memory_order_relaxed) > 0 && Claim()) {
            claimed = true;
            break;
          }
          Pause();
        }
        watching_.fetch_sub(1);
        lock.lock();
        if (!claimed) wanted_.wait(lock, [this] { return stop_.load() || Claim(); });
      }
      if (stop_.load()) return;
      while (slots_[taken_].Finished) ++taken_;  // results added done; a claimed unit lies beyond them
      Slot& slot = slots_[taken_++];  // a deque's elements stay in place as it grows and shrinks at its ends
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr error;
      try {
        result.emplace(work_(*slot.Work, stop_));
      } catch (...) {
        error = std::current_exception();
      }
      slot.Work.reset();  // its memory goes now, not when it is given out
      lock.lock();
      slot.Done = std::move(result);
      slot.Error = error;
      slot.Finished = true;
      finished_.notify_one();
    }
  }

  WorkFn work_;
  DoneFn done_;
  size_t jobs_;    // the most threads; 0: the work is done in Add
  size_t window_;  // the most units in hand
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wanted_;    // a unit to take, or the end
  std::condition_variable finished_;  // a unit is finished
  std::deque<Slot> slots_;            // the units not given out, in order
  size_t taken_ = 0;                  // how many of them a thread has taken
  uint64_t bytes_ = 0;                // the bytes they hold, by what Add was told
  bool failed_ = false;               // a unit or its giving out threw
  std::atomic<bool> stop_{false};
  std::atomic<int> unclaimed_{0};      // units added that no thread has claimed
  std::atomic<int> watching_{0};       // threads watching for a unit, not asleep
};

}  // namespace txview
