// The desktop program: one window driving one experiment.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "numeric/image_file.h"
#include "numeric/log.h"
#include "numeric/random.h"
#ifdef LINTRA_CNN
#include "cnn/cnn_reward.h"
#endif
#include "ui/kernel_rl_qt_light.h"
#include "ui/window_log_sink.h"

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Without a display Qt aborts with a page about platform plugins; say what to use instead.
bool hasDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool x11 = isSet("DISPLAY");
  const bool wayland = isSet("WAYLAND_DISPLAY");
  if (platform == nullptr || *platform == '\0') return x11 || wayland;
  if (std::strncmp(platform, "xcb", 3) == 0) return x11;
  if (std::strncmp(platform, "wayland", 7) == 0) return wayland;
  return true;  // offscreen, vnc, eglfs...: the platform needs no desktop
}

}  // namespace

int main(int argc, char** argv) {
  if (!hasDisplay(argc, argv)) {
    std::fprintf(stderr,
                 "lintra: no display to open the window on (DISPLAY is not set); use lintra-cli "
                 "for runs without a display\n");
    return 1;
  }
  lintra::setRandomSeed(lintra::randomSeedFromTime());
#ifdef LINTRA_CNN
  lintra::registerCnnRewardKind();
#endif
  QApplication application(argc, argv);
  // Names the remembered settings (~/.config/Lintra/lintra.conf).
  QApplication::setOrganizationName("Lintra");
  QApplication::setApplicationName("lintra");
  // Installed before the controller loads the default grammar, so that its report reaches the
  // pane too; the terminal keeps every line. The default sink is back once the window is gone.
  const auto sink = std::make_shared<lintra::WindowLogSink>(nullptr, lintra::defaultLogSink());
  const lintra::ScopedLogSink installed(sink);
  // An allocation that fails in an event handler unwinds through exec(): say why the window is
  // gone instead of aborting.
  try {
    lintra::KernelRLQtLight kernel;
    sink->setWindow(kernel.lightWindow());
    return application.exec();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lintra: %s\n", lintra::kOutOfMemoryMessage);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lintra: internal error: %s\n", e.what());
  }
  return 1;
}
