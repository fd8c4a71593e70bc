/*
 * Provides three helpers for a parallel run. A per-entry channel carries a decoding worker's steps
 * to the coordinating thread, a pixel budget holds back workers that are ahead of the current
 * entry, and a thread pool runs jobs in queue order. Each helper keeps its state under one mutex,
 * and waiters sleep on a condition variable and re-check that state when woken.
 */
#include "job/ordered_work.h"

#include <utility>

namespace quillmere {

// ---- TEntryChannel ----

void TEntryChannel::Post(std::function<void()> step) {
  std::lock_guard lock(fLock);
  // Steps posted after Cancel are discarded without notice.
  if (fCancelled) return;
  fSteps.push_back({std::move(step)});
  fChanged.notify_all();
}

bool TEntryChannel::Call(const std::function<void()>& step) {
  bool done = false;
  std::exception_ptr error;
  std::unique_lock lock(fLock);
  if (fCancelled) return false;
  // The queued step carries pointers to this call's done and error, which Drain fills in once it
  // has run the step.
  fSteps.push_back({[&step] { step(); }, &done, &error});
  fChanged.notify_all();
  // Cancel also ends the wait, so a worker is not left blocked on a channel the coordinator gave
  // up.
  fChanged.wait(lock, [&] { return done || fCancelled; });
  if (!done) return false;
  // The step's exception is raised again on the worker thread that called.
  if (error) std::rethrow_exception(error);
  return true;
}

void TEntryChannel::Finish() {
  std::lock_guard lock(fLock);
  fFinished = true;
  fChanged.notify_all();
}

bool TEntryChannel::Cancelled() const {
  std::lock_guard lock(fLock);
  return fCancelled;
}

void TEntryChannel::Drain(const std::function<void()>& between) {
  for (;;) {
    TStep step;
    {
      std::unique_lock lock(fLock);
      fChanged.wait(lock, [&] { return !fSteps.empty() || fFinished || fCancelled; });
      // After Finish, the steps still queued are run before Drain returns; after Cancel, Drain
      // returns at once.
      if (fSteps.empty() || fCancelled) return;
      step = std::move(fSteps.front());
      fSteps.pop_front();
    }
    std::exception_ptr error;
    try {
      // The step runs outside the lock, so the worker can keep posting while it runs.
      step.Run();
    } catch (...) {
      // A step that the worker waits for gets its exception back; a queued one has nobody
      // to take it, as in a run on one thread its caller would have ended the run.
      if (!step.Done) throw;
      error = std::current_exception();
    }
    if (step.Done) {
      std::lock_guard lock(fLock);
      *step.Error = error;
      *step.Done = true;
      fChanged.notify_all();
    }
    if (between) between();
  }
}

void TEntryChannel::Cancel() {
  std::lock_guard lock(fLock);
  fCancelled = true;
  fSteps.clear();
  fChanged.notify_all();
}

void TEntryChannel::WaitFinished() {
  std::unique_lock lock(fLock);
  // Only Finish ends this wait, so a worker must call Finish even after the entry was cancelled.
  fChanged.wait(lock, [&] { return fFinished; });
}

// ---- TPixelBudget ----

bool TPixelBudget::Acquire(int64_t pixels, std::size_t index,
                           const std::function<bool()>& cancelled) {
  if (pixels < 0) pixels = 0;
  std::unique_lock lock(fLock);
  for (;;) {
    // The entry whose turn it is, or any claim on an empty budget, always passes, even one above
    // the limit. With a limit of 100 and 60 held, a later entry's claim of 50 waits and a claim of
    // 40 passes.
    if (index == fTurn || fHeld == 0 || fHeld + pixels <= fLimit) break;
    // Cancellation is looked at only when a waiter wakes, which is why Wake exists.
    if (cancelled && cancelled()) return false;
    fChanged.wait(lock);
  }
  fHeld += pixels;
  return true;
}

void TPixelBudget::Release(int64_t pixels) {
  if (pixels < 0) pixels = 0;
  std::lock_guard lock(fLock);
  fHeld -= pixels;
  fChanged.notify_all();
}

void TPixelBudget::SetTurn(std::size_t index) {
  std::lock_guard lock(fLock);
  fTurn = index;
  fChanged.notify_all();
}

void TPixelBudget::Wake() {
  std::lock_guard lock(fLock);
  fChanged.notify_all();
}

// ---- TWorkerPool ----

TWorkerPool::TWorkerPool(std::size_t threads) {
  // fThreads is declared after the mutex, queue and flag, so those are constructed before any
  // thread starts looping.
  for (std::size_t i = 0; i < threads; ++i) fThreads.emplace_back([this, i] { Loop(i); });
}

TWorkerPool::~TWorkerPool() {
  Join();
}

void TWorkerPool::Queue(TJob job) {
  std::lock_guard lock(fLock);
  fJobs.push_back(std::move(job));
  fChanged.notify_one();
}

void TWorkerPool::Join() {
  {
    std::lock_guard lock(fLock);
    // Closing does not drop queued jobs: each loop ends only once the queue is empty.
    fClosing = true;
    fChanged.notify_all();
  }
  for (std::thread& thread : fThreads)
    if (thread.joinable()) thread.join();
  // A later Join, such as the destructor's, then finds no threads to join.
  fThreads.clear();
}

void TWorkerPool::Loop(std::size_t worker) {
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(fLock);
      fChanged.wait(lock, [&] { return !fJobs.empty() || fClosing; });
      if (fJobs.empty()) return;
      job = std::move(fJobs.front());
      fJobs.pop_front();
    }
    job(worker);
  }
}

}  // namespace quillmere
