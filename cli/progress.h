// A progress bar for long commands: drawn on standard error, rewritten in place, when that is
// a terminal and the user did not ask for quiet; nothing at all otherwise, so that logs and
// pipes get no control characters.
//
//   CProgressBar bar("render", TakeFlag(args, "--quiet"));
//   ... bar.Update(done / total); ...
//   bar.Finish();  // erases the bar before the command prints its result
#pragma once

#include <chrono>
#include <string>

namespace vmp::cli {

class CProgressBar {
 public:
  CProgressBar(std::string label, bool quiet);
  ~CProgressBar();
  CProgressBar(const CProgressBar&) = delete;
  CProgressBar& operator=(const CProgressBar&) = delete;

  // One thread at a time. `fraction` is clamped to 0..1; the bar is redrawn at most ten
  // times a second, and whenever it reaches the end.
  void Update(double fraction);
  // Erases the bar; later updates draw it again.
  void Finish();
  bool Visible() const { return visible_; }

 private:
  std::string label_;
  bool visible_;
  bool drawn_ = false;
  int shownPermille_ = -1;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace vmp::cli
