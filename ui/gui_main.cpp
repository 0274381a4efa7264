// velmorant-gui: the player's window.
//   velmorant-gui [--program-folder DIR] [--plugin-folder DIR] [--voice-folder DIR] [--port SPEC]
//                 [--karaoke] [--screenshot FILE] [SONG.mwd]
//   velmorant-gui --help | --version
// With a song the window opens with it loaded. --port names the MIDI output ("fluidsynth",
// "alsa:CLIENT:PORT", "capture", "none"); --screenshot saves the window once it is shown
// and quits (used by the demo on a display-less machine). --plugin-folder names the folder of
// the singing plug-in, --voice-folder the singers' voice database; when both are there the
// singers follow the 128 instruments of the guide-melody list and sing the melody.
// --karaoke opens the karaoke screen beside the window (Ctrl+K does in the window).
#include <QApplication>
#include <QLocale>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/folders.h"
#include "playback/midi_port.h"
#include "ui/dialogs.h"
#include "ui/main_dialog.h"
#include "ui/qt_sink.h"
#include "ui/trial_dialog.h"
#include "app/voice_singing.h"
#include "voice/plugin_folder.h"
#include "voice/vocalist_list.h"

namespace {

constexpr const char* kUsage =
    "Usage: velmorant-gui [--program-folder DIR] [--plugin-folder DIR] [--voice-folder DIR] "
    "[--port SPEC] [--karaoke] [--screenshot FILE] [SONG.mwd]\n"
    "  or:  velmorant-gui --help | --version\n";

constexpr const char* kHelp =
    "\nThe player's window: arranges a song in the chosen style and plays it with its lyrics.\n\n"
    "Options:\n"
    "  SONG.mwd               a song (.mwd, or a MusicXML lead sheet) to open\n"
    "  --program-folder DIR   the program folder (knowledge bases, dictionaries, Library)\n"
    "  --plugin-folder DIR    the folder of the singing plug-in\n"
    "  --voice-folder DIR     the singers' voice database\n"
    "  --port SPEC            MIDI output: fluidsynth, alsa:CLIENT:PORT, capture or none\n"
    "  --karaoke              open the karaoke screen too (Ctrl+K in the window; F11 full screen)\n"
    "  --screenshot FILE      save a picture of the window once shown, then quit\n"
    "  --help, --version      this text; the version\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window system is asked for.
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
    if (arg == "--program-folder" || arg == "--plugin-folder" || arg == "--voice-folder" || arg == "--port" ||
        arg == "--screenshot") {
      ++i;
    }
  }
  // As root the store page needs the web view's sandbox off; the warning says so.
  vmp::AllowWebViewForRoot(stderr);
  // The store preview's web engine shares the window's OpenGL contexts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  // Desktops match the window to its menu entry and icon by this name.
  QGuiApplication::setDesktopFileName("org.velmorant.player");
  // Qt's own dialogs speak the user's language.
  vmp::LoadQtTranslations(QLocale::system());
  std::string song, screenshot;
  bool karaoke = false;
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
    } else if (arg == "--karaoke") {
      karaoke = true;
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
    if (karaoke) window.ShowKaraokeScreen();
    result = window.exec() == QDialog::Accepted ? 0 : 1;
    // The window's threads may still report while the window closes; nobody answers boxes now.
    sink.Close();
  }
  vmp::SetSink(nullptr);
  return result;
}
