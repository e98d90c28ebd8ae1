// Task times of a one-thread render and list schedules of them on N simulated cores.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "engine/device_types.h"
#include "engine/song_engine.h"

namespace lanterns::bench {

// One row: the thread CPU seconds of every step (its devices' ticks apart), of every device's tick
// summed by step, of the master row data and of the output side (master mix and conversion).
struct RowTimes {
  std::vector<double> step;
  std::vector<double> tick;
  std::vector<uint8_t> draws;  // by step: the shared sequences it drew from (SongEngine::DrawKind)
  std::vector<uint8_t> chain;  // by step: the sequences the engine's rows in flight order it in
  std::vector<uint8_t> counted;  // by step: whether its generator draws were counted ahead
  std::vector<std::vector<double>> side;  // by step: its parts side by side, when it has them
  double master = 0;
  double output = 0;
};

struct Recording {
  int steps = 0;
  std::vector<std::vector<int>> next;  // by step: the steps that wait for it within a row
  std::vector<std::vector<int>> reuse;  // by step: the steps it waits for when buffers are shared
  std::vector<std::string> label;      // by step
  std::vector<RowTimes> rows;
  int miscounted = 0;  // steps whose draws differed from their count ahead

  double serialWork() const {
    double t = 0;
    for (const RowTimes& r : rows) t += r.master + r.output;
    return t;
  }
  double totalWork() const {
    double t = serialWork();
    for (const RowTimes& r : rows) {
      for (int s = 0; s < steps; ++s) {
        t += r.step[s] + r.tick[s];
        for (double part : r.side[s]) t += part;
      }
    }
    return t;
  }
};

inline Recording recordTasks(SongEngine& engine, uint32_t rows) {
  Recording rec;
  SongEngine::TaskClock clock;
  engine.setThreads(1);
  engine.setTaskClock(&clock);
  const SongEngine::Plan plan = engine.plan();
  rec.steps = static_cast<int>(plan.next.size());
  rec.next = plan.next;
  rec.reuse = plan.reuse;
  for (int s = 0; s < rec.steps; ++s) {
    std::string label;
    for (int d : plan.devices[s]) {
      const DeviceTypeInfo* info = deviceTypeInfo(engine.image()->type(d));
      if (!label.empty()) label += " + ";
      label += info != nullptr ? info->name : "?";
      label += " " + std::to_string(d);
    }
    rec.label.push_back(label);
  }
  std::vector<float> block(2 * static_cast<size_t>(engine.image()->maxSamplesPerRow()));
  std::vector<int16_t> samples(block.size());
  for (uint32_t r = 0; r < rows; ++r) {
    engine.advanceRow();
    const int n = engine.samplesPerRow();
    engine.renderBlock(block.data(), n);
    const double before = SongEngine::threadSeconds();
    engine.toInt16(block.data(), samples.data(), 2 * n);
    RowTimes row;
    row.step = clock.step;
    row.tick = clock.tick;
    row.draws = clock.draws;
    row.chain = clock.chain;
    row.counted = clock.counted;
    row.side = clock.side;
    row.master = clock.master;
    row.output = clock.output + SongEngine::threadSeconds() - before;
    rec.rows.push_back(std::move(row));
  }
  rec.miscounted = clock.miscounted;
  engine.setTaskClock(nullptr);
  return rec;
}

// A task graph whose edges all go from a lower number to a higher one.
struct Dag {
  std::vector<double> cost;
  std::vector<std::vector<int>> next;
  std::vector<std::string> label;

  int add(double c, const std::string& l) {
    cost.push_back(c);
    next.emplace_back();
    label.push_back(l);
    return static_cast<int>(cost.size()) - 1;
  }
  void edge(int from, int to) {
    if (from >= 0 && to >= 0) next[from].push_back(to);
  }

  // The engine's pool: among ready tasks the lowest number starts first, on the first free core.
  double makespan(int cores, double overhead) const {
    const int n = static_cast<int>(cost.size());
    if (n == 0) return 0;
    std::vector<int> waits(n, 0);
    for (const auto& list : next) {
      for (int t : list) ++waits[t];
    }
    std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
    for (int t = 0; t < n; ++t) {
      if (waits[t] == 0) ready.push(t);
    }
    using Running = std::pair<double, int>;  // finish time, task
    std::priority_queue<Running, std::vector<Running>, std::greater<Running>> running;
    double now = 0;
    int free = cores;
    const double extra = cores > 1 ? overhead : 0;
    while (!ready.empty() || !running.empty()) {
      while (free > 0 && !ready.empty()) {
        const int t = ready.top();
        ready.pop();
        running.push({now + cost[t] + extra, t});
        --free;
      }
      const auto [at, t] = running.top();
      running.pop();
      now = at;
      ++free;
      for (int s : next[t]) {
        if (--waits[s] == 0) ready.push(s);
      }
    }
    return now;
  }

  // The longest path and the seconds its tasks spend, by label.
  double span(std::map<std::string, double>* byLabel) const {
    const int n = static_cast<int>(cost.size());
    std::vector<double> finish(n, 0), start(n, 0);
    std::vector<int> from(n, -1);
    for (int t = 0; t < n; ++t) {
      finish[t] = start[t] + cost[t];
      for (int s : next[t]) {
        if (finish[t] > start[s]) {
          start[s] = finish[t];
          from[s] = t;
        }
      }
    }
    int last = static_cast<int>(std::max_element(finish.begin(), finish.end()) - finish.begin());
    const double total = finish[last];
    if (byLabel != nullptr) {
      for (int t = last; t >= 0; t = from[t]) (*byLabel)[label[t]] += cost[t];
    }
    return total;
  }
};

// Which orders the rows-in-flight graph keeps among the devices that draw: the ones the engine
// keeps (by the sequences each step is planned to draw from); those, with the generator's order
// kept by a ledger of states that a device counted ahead passes on once its row before is done; or
// none (every device with a generator of its own).
enum class ChainMode { kInUse, kLedger, kNone };

// Today's scheduler: each row's ticks and master row on one thread, its steps as a graph (the
// drawing ones one after another), then the output side; the next row starts after all of it.
inline Dag rowDag(const Recording& rec, const RowTimes& row) {
  Dag dag;
  for (int s = 0; s < rec.steps; ++s) {
    double whole = row.step[s];
    for (double part : row.side[s]) whole += part;
    dag.add(whole, rec.label[s]);
  }
  for (int s = 0; s < rec.steps; ++s) {
    for (int t : rec.next[s]) dag.edge(s, t);
  }
  int previous = -1;
  for (int s = 0; s < rec.steps; ++s) {
    if (row.draws[s] == 0) continue;
    if (previous >= 0) dag.edge(previous, s);
    previous = s;
  }
  return dag;
}

inline double simulateBarrier(const Recording& rec, int cores, double overhead) {
  double total = 0;
  for (const RowTimes& row : rec.rows) {
    double serial = row.master + row.output;
    for (double t : row.tick) serial += t;
    total += serial + rowDag(rec, row).makespan(cores, overhead);
  }
  return total;
}

struct Composition {
  double span = 0;
  std::map<std::string, double> byLabel;
};

inline Composition barrierSpan(const Recording& rec) {
  Composition c;
  for (const RowTimes& row : rec.rows) {
    double ticks = 0;
    for (double t : row.tick) ticks += t;
    c.byLabel["(ticks and master row)"] += ticks + row.master;
    c.byLabel["(output mix and conversion)"] += row.output;
    c.span += ticks + row.master + row.output + rowDag(rec, row).span(&c.byLabel);
  }
  return c;
}

// Rows in flight: task (row, step) holds the step's ticks and render; it waits for its own step in
// the row before, its sources in its row, the previous task of each sequence it is ordered in, and
// for the output of the row `window` rows back. The output of a row waits for all its steps and the
// output of the row before.
inline Dag inFlightDag(const Recording& rec, int window, ChainMode mode, bool sides = true, int cores = 16) {
  Dag dag;
  const int rows = static_cast<int>(rec.rows.size());
  int lastOf[2] = {-1, -1};
  int lastLedger = -1;
  std::vector<int> task(rec.steps), previous(rec.steps, -1), output(rows, -1);
  for (int r = 0; r < rows; ++r) {
    const RowTimes& row = rec.rows[r];
    const int freed = r >= window ? output[r - window] : -1;
    // A step's parts come before it, so that every edge goes from a lower number to a higher; they
    // render in as many tasks as the engine gives them on this many cores.
    for (int s = 0; s < rec.steps; ++s) {
      double own = row.step[s] + row.tick[s];
      const int parts = static_cast<int>(row.side[s].size());
      const int groups = sides ? SongEngine::sideGroups(parts, cores) : 0;
      std::vector<int> tasks;
      if (groups == 0) {
        for (double part : row.side[s]) own += part;
      }
      for (int g = 0; g < groups; ++g) {
        double cost = 0;
        for (int p = g; p < parts; p += groups) cost += row.side[s][p];
        tasks.push_back(dag.add(cost, rec.label[s] + " (voices)"));
        dag.edge(previous[s], tasks.back());
        dag.edge(freed, tasks.back());
      }
      task[s] = dag.add(own, rec.label[s]);
      for (int p : tasks) dag.edge(p, task[s]);
    }
    output[r] = dag.add(row.master + row.output, "(output mix and conversion)");
    for (int s = 0; s < rec.steps; ++s) {
      dag.edge(previous[s], task[s]);
      dag.edge(freed, task[s]);
      dag.edge(task[s], output[r]);
    }
    for (int s = 0; s < rec.steps; ++s) {
      for (int t : rec.next[s]) dag.edge(task[s], task[t]);
      if (SongEngine::sharesRowBuffers(cores)) {
        for (int t : rec.reuse[s]) dag.edge(task[t], task[s]);
      }
      if (mode == ChainMode::kNone) continue;
      if (mode == ChainMode::kLedger && (row.chain[s] & SongEngine::kDrawsGenerator) != 0) {
        // The ledger's entry: the state the step starts from is the one before it leaves.
        const int entry = dag.add(0, "(ledger)");
        dag.edge(lastLedger, entry);
        dag.edge(lastLedger, task[s]);
        dag.edge(row.counted[s] != 0 ? previous[s] : task[s], entry);
        lastLedger = entry;
      }
      for (int k = 0; k < 2; ++k) {
        if ((row.chain[s] & (1 << k)) == 0) continue;
        if (mode == ChainMode::kLedger && (1 << k) == SongEngine::kDrawsGenerator) continue;
        dag.edge(lastOf[k], task[s]);
        lastOf[k] = task[s];
      }
    }
    if (r > 0) dag.edge(output[r - 1], output[r]);
    previous = task;
  }
  return dag;
}

inline double simulateInFlight(const Recording& rec, int cores, double overhead, int window, ChainMode mode,
                               bool sides = true) {
  return inFlightDag(rec, window, mode, sides, cores).makespan(cores, overhead);
}

// The span on an unbounded number of cores, as 16 would split the parts.
inline Composition inFlightSpan(const Recording& rec, int window, ChainMode mode, bool sides = true) {
  Composition c;
  c.span = inFlightDag(rec, window, mode, sides, 16).span(&c.byLabel);
  return c;
}

// The overhead per task (seconds) with which `predicted(overhead)` on two cores gives `measured`.
inline double fitOverhead(const Recording& rec, double measured, const std::function<double(double)>& predicted) {
  const double work = rec.totalWork();
  if (work / predicted(0) <= measured) return 0;
  double lo = 0, hi = 1e-3;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    if (work / predicted(mid) > measured) lo = mid; else hi = mid;
  }
  return (lo + hi) / 2;
}

}  // namespace lanterns::bench
