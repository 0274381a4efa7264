/*
 * Draws a one-line bar on standard error, only when that is a terminal and quiet was not asked.
 * Update turns the fraction into tenths of a percent and redraws only when that number changes, at
 * most every 100 ms except at the end. Finish or the destructor erases the line.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vmp::cli {
namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

CProgressBar::CProgressBar(std::string label, bool quiet)
    : label_(std::move(label)), visible_(!quiet && isatty(STDERR_FILENO) != 0) {}

CProgressBar::~CProgressBar() { Finish(); }

void CProgressBar::Update(double fraction) {
  if (!visible_) return;
  const int permille = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0);
  const auto now = std::chrono::steady_clock::now();
  if (permille == shownPermille_) return;
  // For example, 0.4567 gives 456 permille, 13 of the 30 cells filled and " 45%". Reaching 1000
  // draws at once, without waiting out the interval, so the bar always ends full.
  if (drawn_ && permille < 1000 && now - lastDraw_ < kRedrawInterval) return;
  shownPermille_ = permille;
  lastDraw_ = now;
  drawn_ = true;
  const int filled = permille * kBarWidth / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r\033[K%s [%s] %3d%%", label_.c_str(), bar.c_str(), permille / 10);
  std::fflush(stderr);
}

void CProgressBar::Finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
  shownPermille_ = -1;
}

}  // namespace vmp::cli
