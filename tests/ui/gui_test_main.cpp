// The main of the window tests: a QApplication around the GoogleTest run. Built with
// SHARE_OPENGL_CONTEXTS for the programs that start the store preview's web engine, which
// needs the application's OpenGL contexts shared (as velmorant-gui shares them) from before
// the application starts; the others leave them unshared, as sharing loads the OpenGL driver,
// whose allocations the leak check cannot name once the driver is unloaded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
  // Line by line, so that a test stopped at its time-out still shows how far it got.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef SHARE_OPENGL_CONTEXTS
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
