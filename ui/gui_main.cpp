// velmorant-gui: the player's window.
//   velmorant-gui [--program-folder DIR] [--plugin-folder DIR] [--voice-folder DIR] [--port SPEC]
//                 [--screenshot FILE] [SONG.mwd]
// With a song the window opens with it loaded. --port names the MIDI output ("fluidsynth",
// "alsa:CLIENT:PORT", "capture", "none"); --screenshot saves the window once it is shown
// and quits (used by the demo on a display-less machine). --plugin-folder names the folder of
// the singing plug-in, --voice-folder the singers' voice database; when both are there the
// singers follow the 128 instruments of the guide-melody list and sing the melody.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/folders.h"
#include "playback/midi_port.h"
#include "ui/main_dialog.h"
#include "ui/qt_sink.h"
#include "ui/trial_dialog.h"
#include "app/voice_singing.h"
#include "voice/plugin_folder.h"
#include "voice/vocalist_list.h"

namespace {

constexpr const char* kUsage =
    "Usage: velmorant-gui [--program-folder DIR] [--plugin-folder DIR] [--voice-folder DIR] "
    "[--port SPEC] [--screenshot FILE] [SONG.mwd]\n";

constexpr const char* kHelp =
    "\nOpens the VelmorantPlayer window, with SONG loaded when one is given (a .mwd song file\n"
    "or a MusicXML lead sheet).\n"
    "\n"
    "Options:\n"
    "  --program-folder DIR  the data folder: knowledge bases, dictionaries, Library, setup.ini\n"
    "  --plugin-folder DIR   the folder of the singing plug-in\n"
    "  --voice-folder DIR    the singers' voice database folder\n"
    "  --port SPEC           the MIDI output: fluidsynth (default), alsa:CLIENT:PORT, capture\n"
    "                        or none\n"
    "  --screenshot FILE     save a picture of the window once it is shown, and quit\n"
    "  --help, --version     this text; the program's version\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window system is needed, as the command line answers them.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      return 0;
    }
    if (arg == "--version") {
      std::printf("velmorant-gui %s\n", VMP_VERSION);
      return 0;
    }
  }
  // As root the store page needs the web view's sandbox off; the warning says so.
  vmp::AllowWebViewForRoot(stderr);
  // The store preview's web engine shares the window's OpenGL contexts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  // Desktops match the window to its menu entry and icon by this name.
  QGuiApplication::setDesktopFileName("org.velmorant.player");
  std::string song, screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program-folder" && i + 1 < argc) {
      vmp::SetProgramFolder(argv[++i]);
    } else if (arg == "--plugin-folder" && i + 1 < argc) {
      vmp::SetPluginFolder(argv[++i]);
    } else if (arg == "--voice-folder" && i + 1 < argc) {
      vmp::SetVoiceFolder(argv[++i]);
    } else if (arg == "--port" && i + 1 < argc) {
      vmp::MidiOutSettings settings = vmp::GetMidiOutSettings();
      settings.port = argv[++i];
      vmp::SetMidiOutSettings(settings);
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (!arg.empty() && arg[0] != '-') {
      song = arg;
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  vmp::QtMessageSink sink;
  vmp::SetSink(&sink);
  int result = 0;
  {
    vmp::MainWindowOptions options;
    options.makeSinging = [] {
      return vmp::MakeVoiceSinging({vmp::SingingPluginPath(), vmp::VoiceFolder(), vmp::QtChooseFileName});
    };
    vmp::CMainDialog window(std::move(options));
    window.SetStorePreviewHook(vmp::MakeStorePreviewHook(window.Controller()));
    if (!song.empty()) window.Controller().LoadSongFile(song);
    if (!screenshot.empty()) {
      QTimer::singleShot(500, &window, [&window, &screenshot] {
        window.grab().save(QString::fromStdString(screenshot));
        window.EndDialog();
      });
    }
    window.show();
    result = window.exec() == QDialog::Accepted ? 0 : 1;
    // The window's threads may still report while the window closes; nobody answers boxes now.
    sink.Close();
  }
  vmp::SetSink(nullptr);
  return result;
}
