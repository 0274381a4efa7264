// vmp_icon_writer OUTDIR: writes the program icon as OUTDIR/NxN/apps/velmorant.png for the
// sizes desktops look up in the hicolor theme. Run by the build; not installed.
#include <QDir>
#include <cstdio>

#include "ui/program_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vmp_icon_writer OUTDIR\n");
    return 2;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder =
        QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
    const QString file = folder + QStringLiteral("/velmorant.png");
    if (!QDir().mkpath(folder) || !vmp::ProgramIconImage(size).save(file, "PNG")) {
      std::fprintf(stderr, "vmp_icon_writer: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
