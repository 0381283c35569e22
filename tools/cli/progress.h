// Live progress on a terminal while lines run: a row per line (its port,
// the set it is at, k of n, the request in flight, the time so far),
// redrawn in place and erased before the final output. Rows are updated
// from the lines' workers; a ticker redraws the clocks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace corvant::cli {

class ProgressBoard;

// What one line is doing, as its worker tells it.
class ProgressRow {
 public:
  // The line's chain loop starts ("scan", "apply"): the row shows from now.
  void Start(const std::string& what);
  // At set `k` (1-based) of `n`, Global ID `id`.
  void Set(std::size_t k, std::size_t n, std::uint8_t id);
  // The request going out now ("version", "adjust-set board 3").
  void Part(const std::string& part);
  // The line's work is over; `how` is shown in its place ("done").
  void Finish(const std::string& how);

 private:
  friend class ProgressBoard;
  ProgressRow(ProgressBoard& board, std::string port) : board_(board), port_(std::move(port)) {}
  // Under the board's lock; at most `width` columns.
  std::string Text(std::chrono::steady_clock::time_point now, std::size_t width) const;

  ProgressBoard& board_;
  std::string port_;  // empty for the one row of a single line
  std::string what_, part_, finished_;
  std::size_t k_ = 0, n_ = 0;
  int id_ = 0;
  bool started_ = false;
  std::chrono::steady_clock::time_point since_;
};

class ProgressBoard {
 public:
  // One row per port; a single line's board has one row without a port,
  // shown only while its chain loop runs. Draws on `err`.
  ProgressBoard(std::ostream& err, const std::vector<std::string>& ports);
  ~ProgressBoard();  // erased
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  ProgressRow& Row(std::size_t i) { return *rows_[i]; }
  // A message that cannot wait for the end: the board steps aside for it.
  void Say(const std::string& text);

 private:
  friend class ProgressRow;
  void Changed(bool eraseIfIdle = false);
  void DrawLocked();
  void EraseLocked();
  void Tick();

  std::ostream& err_;
  std::vector<std::unique_ptr<ProgressRow>> rows_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::size_t drawn_ = 0;  // rows on the screen now
  std::thread ticker_;
};

}  // namespace corvant::cli
