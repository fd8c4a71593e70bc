#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere {

// The steps of one list entry that touch what the whole run shares (the report, the front
// end, the outputs), sent by the worker that decodes the entry to the coordinating thread.
// The coordinator runs the steps of one entry after another, entry by entry in list order,
// so the front end sees the run as if the files came one at a time, whatever finishes first.
class TEntryChannel {
 public:
  // ---- worker side ----
  // Queues `step`; it runs on the coordinating thread in its turn. Dropped once cancelled.
  void Post(std::function<void()> step);
  // Runs `step` on the coordinating thread in its turn and waits for it; what it throws is
  // thrown here. False, without running it, when the entry was cancelled.
  bool Call(const std::function<void()>& step);
  // The entry has no more steps.
  void Finish();
  bool Cancelled() const;

  // ---- coordinating thread ----
  // Runs the steps as they come until the worker finishes; `between` runs after each step.
  void Drain(const std::function<void()>& between);
  // Drops the queued steps and every later one; a waiting Call returns false.
  void Cancel();
  // Waits until the worker has finished (after a Cancel, for example).
  void WaitFinished();

 private:
  struct TStep {
    std::function<void()> Run;
    // For a Call: set once it ran, with what it threw.
    bool* Done = nullptr;
    std::exception_ptr* Error = nullptr;
  };

  mutable std::mutex fLock;
  std::condition_variable fChanged;
  std::deque<TStep> fSteps;
  bool fFinished = false;
  bool fCancelled = false;
};

// Decoded pixels the workers may hold at once. The entry whose turn it is always gets its
// claim (the run must go on); an entry ahead of its turn waits until its claim fits beside
// what is held, so that a folder of large images does not multiply the peak by the number of
// workers.
class TPixelBudget {
 public:
  explicit TPixelBudget(int64_t limit) : fLimit(limit < 1 ? 1 : limit) {}
  // Claims `pixels` for the entry `index`; false, claiming nothing, when `cancelled` turned
  // true while it waited.
  bool Acquire(int64_t pixels, std::size_t index, const std::function<bool()>& cancelled);
  void Release(int64_t pixels);
  // The entry whose turn it is now.
  void SetTurn(std::size_t index);
  // Lets waiters look at their cancellation again.
  void Wake();
  int64_t Limit() const { return fLimit; }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  const int64_t fLimit;
  int64_t fHeld = 0;
  std::size_t fTurn = 0;
};

// A fixed set of threads that run queued jobs in the order they were queued.
class TWorkerPool {
 public:
  // `job(worker)` gets the number of the thread that runs it, from 0.
  using TJob = std::function<void(std::size_t worker)>;
  explicit TWorkerPool(std::size_t threads);
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  void Queue(TJob job);
  // Runs what is queued, then ends the threads.
  void Join();

 private:
  void Loop(std::size_t worker);

  std::mutex fLock;
  std::condition_variable fChanged;
  std::deque<TJob> fJobs;
  bool fClosing = false;
  std::vector<std::thread> fThreads;
};

}  // namespace quillmere
