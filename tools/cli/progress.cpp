#include "tools/cli/progress.h"

#include <cstdio>

#include "platform/os.h"

namespace corvant::cli {

namespace {
using Clock = std::chrono::steady_clock;

// A row as long as the terminal is wide would wrap and spoil the redraw:
// one column short of the width, read at every draw so a resize is followed
// at the next one; 79 where the terminal does not say.
std::size_t RowWidth() {
  const int columns = TerminalColumns(StdStream::Err);
  return columns > 1 ? static_cast<std::size_t>(columns - 1) : 79;
}
constexpr auto kTick = std::chrono::milliseconds(200);

std::string Seconds(Clock::duration d) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f s",
                std::chrono::duration<double>(d).count());
  return text;
}
}  // namespace

// ---------------------------------------------------------------- a row

void ProgressRow::Start(const std::string& what) {
  {
    const std::lock_guard<std::mutex> lock(board_.mutex_);
    what_ = what;
    started_ = true;
    since_ = Clock::now();
  }
  board_.Changed();
}

void ProgressRow::Set(std::size_t k, std::size_t n, std::uint8_t id) {
  {
    const std::lock_guard<std::mutex> lock(board_.mutex_);
    k_ = k;
    n_ = n;
    id_ = id;
    part_.clear();
  }
  board_.Changed();
}

void ProgressRow::Part(const std::string& part) {
  {
    const std::lock_guard<std::mutex> lock(board_.mutex_);
    if (!started_) return;  // a one-set command shows no progress
    part_ = part;
  }
  board_.Changed();
}

void ProgressRow::Finish(const std::string& how) {
  {
    const std::lock_guard<std::mutex> lock(board_.mutex_);
    finished_ = how;
    started_ = false;
  }
  board_.Changed(true);
}

std::string ProgressRow::Text(Clock::time_point now, std::size_t width) const {
  std::string text = port_.empty() ? "" : port_ + "  ";
  if (!finished_.empty()) {
    text += finished_;
  } else if (!started_) {
    text += "opening, " + Seconds(now - board_.since_);
  } else {
    text += what_;
    if (n_ > 0) text += ": ID " + std::to_string(id_) + " (" + std::to_string(k_) + " of " +
                        std::to_string(n_) + ")";
    if (!part_.empty()) text += ", " + part_;
    text += ", " + Seconds(now - since_);
  }
  if (text.size() > width) text.resize(width);
  return text;
}

// ---------------------------------------------------------------- the board

ProgressBoard::ProgressBoard(std::ostream& err, const std::vector<std::string>& ports) : err_(err) {
  for (const std::string& p : ports)
    rows_.push_back(std::unique_ptr<ProgressRow>(new ProgressRow(*this, p)));
  ticker_ = std::thread([this] { Tick(); });
}

ProgressBoard::~ProgressBoard() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    EraseLocked();
  }
  wake_.notify_all();
  ticker_.join();
}

void ProgressBoard::Say(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
  err_ << text << std::flush;
  DrawLocked();
}

void ProgressBoard::Changed(bool eraseIfIdle) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A single line's row goes once its loop ends: what follows is output.
  if (eraseIfIdle && rows_.size() == 1) {
    EraseLocked();
    return;
  }
  DrawLocked();
}

void ProgressBoard::EraseLocked() {
  if (drawn_ == 0) return;
  std::string seq = "\r";
  for (std::size_t i = 1; i < drawn_; ++i) seq += "\033[A";
  err_ << seq << "\033[J" << std::flush;
  drawn_ = 0;
}

void ProgressBoard::DrawLocked() {
  if (stop_) return;
  // Several lines show from the start (a slow open is worth seeing); a
  // single line only while its loop runs.
  if (rows_.size() == 1 && !rows_[0]->started_) return;
  const Clock::time_point now = Clock::now();
  const std::size_t width = RowWidth();
  std::string text = "\r";
  for (std::size_t i = 1; i < drawn_; ++i) text += "\033[A";
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    text += "\033[K" + rows_[i]->Text(now, width);
    if (i + 1 < rows_.size()) text += "\n";
  }
  err_ << text << std::flush;
  drawn_ = rows_.size();
}

void ProgressBoard::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, kTick);
    DrawLocked();
  }
}

}  // namespace corvant::cli
