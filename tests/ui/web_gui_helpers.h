// Helpers of the window tests that drive the store preview's web view: a script run in
// the page, and whether the preview's notes reached the capture port.
#pragma once

#include <QVariant>
#include <QWebEnginePage>
#include <QtTest/QTest>

#include "playback/capture_port.h"

namespace vmp::test {

// Runs a script in the page and waits for its result (empty when none came in 20 s).
inline QVariant RunScript(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool done = false;
  page->runJavaScript(script, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  if (!QTest::qWaitFor([&] { return done; }, 20000)) return {};
  return result;
}

// True once a note on with a velocity went out through the capture port.
inline bool NoteOnSent() {
  for (const auto& m : CaptureLog().WireMessages()) {
    if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0) return true;
  }
  return false;
}

}  // namespace vmp::test
