// Runs numbered tasks on a few threads, each once every task it waits for has finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lanterns {

// All cores of the machine (at least 1, at most 64): the default number of render threads.
int allCores();

class TaskGraph {
 public:
  // `threads` counts the calling thread, which works too; 1 runs everything on the caller.
  explicit TaskGraph(int threads);
  ~TaskGraph();
  TaskGraph(const TaskGraph&) = delete;
  TaskGraph& operator=(const TaskGraph&) = delete;

  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  // Runs body(0 .. count - 1). waits[i] is how many tasks task i waits for; next[i] lists the
  // tasks that wait for task i (an entry may repeat: it then counts that many times). Among the
  // ready tasks the lowest number starts first. Returns when all have finished.
  void run(int count, const std::vector<int>& waits, const std::vector<std::vector<int>>& next,
           const std::function<void(int)>& body);
  // Called from a running task's body: `task` waits for one thing fewer, an edge decided only while
  // the run goes (its count in `waits` includes it, and no list in `next` holds it).
  void release(int task);

 private:
  void helperLoop();
  // Takes and runs ready tasks until the run is complete; called with the lock held.
  void work(std::unique_lock<std::mutex>& lock);
  // One task fewer to wait for; true when it became ready. Called with the lock held.
  bool satisfy(int task);
  // Waits outside the lock, for at most `micros`, for the shared state to change; true if it did.
  // A sleeping thread takes tens of microseconds to wake, longer than many tasks take to run.
  bool spin(std::unique_lock<std::mutex>& lock, int micros);
  // Called with the lock held after every change that a waiting thread may act on.
  void changed() { changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  bool stopping_ = false;
  uint64_t generation_ = 0;
  std::atomic<uint64_t> changes_{0};

  // The current run.
  int count_ = 0;
  int done_ = 0;
  std::vector<int> remaining_;
  std::vector<int> ready_;  // a min-heap of task numbers
  const std::vector<std::vector<int>>* next_ = nullptr;
  const std::function<void(int)>* body_ = nullptr;
};

}  // namespace lanterns
