// A small pool for the device graph: ready tasks from a heap under one lock, helpers woken per run.
#include "engine/task_graph.h"

#include <algorithm>
#include <chrono>
#include <functional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lanterns {

namespace {

// A task is usually done within this long, and a row's next run starts within it.
constexpr int kTaskSpinMicros = 200;
constexpr int kIdleSpinMicros = 1000;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

int allCores() { return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 64); }

TaskGraph::TaskGraph(int threads) {
  for (int i = 1; i < threads; ++i) helpers_.emplace_back([this] { helperLoop(); });
}

TaskGraph::~TaskGraph() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed();
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void TaskGraph::run(int count, const std::vector<int>& waits, const std::vector<std::vector<int>>& next,
                    const std::function<void(int)>& body) {
  if (helpers_.empty()) {
    // One thread: the tasks in number order, which every edge already respects when each task
    // waits only for lower numbers; otherwise the same heap walk as below.
    remaining_.assign(waits.begin(), waits.begin() + count);
    ready_.clear();
    for (int i = 0; i < count; ++i) {
      if (remaining_[i] == 0) ready_.push_back(i);
    }
    std::make_heap(ready_.begin(), ready_.end(), std::greater<int>());
    while (!ready_.empty()) {
      std::pop_heap(ready_.begin(), ready_.end(), std::greater<int>());
      const int t = ready_.back();
      ready_.pop_back();
      body(t);
      for (int s : next[t]) satisfy(s);
    }
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  count_ = count;
  done_ = 0;
  remaining_.assign(waits.begin(), waits.begin() + count);
  ready_.clear();
  for (int i = 0; i < count; ++i) {
    if (remaining_[i] == 0) ready_.push_back(i);
  }
  std::make_heap(ready_.begin(), ready_.end(), std::greater<int>());
  next_ = &next;
  body_ = &body;
  ++generation_;
  changed();
  wake_.notify_all();
  work(lock);
  finished_.wait(lock, [this] { return done_ == count_; });
  next_ = nullptr;
  body_ = nullptr;
}

void TaskGraph::work(std::unique_lock<std::mutex>& lock) {
  while (done_ < count_) {
    if (ready_.empty()) {
      // Another thread runs what the remaining tasks wait for.
      if (spin(lock, kTaskSpinMicros)) continue;
      wake_.wait(lock);
      if (stopping_) return;
      continue;
    }
    std::pop_heap(ready_.begin(), ready_.end(), std::greater<int>());
    const int t = ready_.back();
    ready_.pop_back();
    lock.unlock();
    (*body_)(t);
    lock.lock();
    bool woke = false;
    for (int s : (*next_)[t]) woke |= satisfy(s);
    ++done_;
    if (woke || done_ == count_) changed();
    if (done_ == count_) {
      finished_.notify_all();
      wake_.notify_all();
    } else if (woke) {
      wake_.notify_all();
    }
  }
}

bool TaskGraph::satisfy(int task) {
  if (--remaining_[task] != 0) return false;
  ready_.push_back(task);
  std::push_heap(ready_.begin(), ready_.end(), std::greater<int>());
  return true;
}

void TaskGraph::release(int task) {
  if (helpers_.empty()) {
    satisfy(task);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (satisfy(task)) {
    changed();
    wake_.notify_all();
  }
}

void TaskGraph::helperLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t seen = generation_;
  while (true) {
    if (!stopping_ && generation_ == seen) spin(lock, kIdleSpinMicros);
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    work(lock);
  }
}

bool TaskGraph::spin(std::unique_lock<std::mutex>& lock, int micros) {
  const uint64_t seen = changes_.load(std::memory_order_acquire);
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  for (int i = 1; changes_.load(std::memory_order_acquire) == seen; ++i) {
    pause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
  // Read again under the lock: a change just before it was taken has already sent its
  // notification, which a wait begun now would miss.
  return changes_.load(std::memory_order_relaxed) != seen;
}

}  // namespace lanterns
