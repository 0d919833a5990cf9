#include "desktop/qt/tray_application.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QLockFile>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include "app/link_controller.h"
#include "app/wifi_joiner.h"
#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/base/private_folder.h"
#include "core/base/process_environment.h"
#include "core/base/translation.h"
#include "core/gate/sighting_steps.h"
#include "core/sandbox/sandbox.h"
#include "desktop/app_delegate.h"
#include "desktop/autostart_entry.h"
#include "desktop/bolt.h"
#include "desktop/desktop_helper.h"
#include "desktop/desktop_locations.h"
#include "desktop/display_session.h"
#include "desktop/qt/bolt_icon.h"
#include "desktop/qt/qt_desktop_platform.h"
#include "desktop/qt/qt_main_loop.h"
#include "desktop/qt/qt_tray_view.h"
#include "desktop/tray_sandbox.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// Qt's own texts, such as the OK of the About box and the alerts, in the
// language our catalogues speak (the first of LANGUAGE's list), from
// Debian's qt6-translations-l10n when it is installed.
void installQtTranslation(QTranslator& translator) {
  const std::string language = userLanguage();
  const std::string first = language.substr(0, language.find(':'));
  const QLocale locale(QString::fromStdString(first.substr(0, first.find('.'))));
  if (locale.language() == QLocale::C || locale.language() == QLocale::English) return;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (translator.load(locale, "qtbase", "_", folder)) {
    QApplication::installTranslator(&translator);
  } else {
    Log::debug("app", "no Qt translation for " + first + " in " + folder.toStdString());
  }
}

// What the user is told when the display named here cannot be opened.
std::string unreachableDisplay;

// Qt ends the process when no display can be opened (a fatal message, then an
// abort); say what to do instead, and end with the status of a display that
// is not there.
void displayFailed(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // What Qt says on the way there is for the debug log; the user gets the
  // sentence below.
  Log::debug("app", "opening the display: " + message.toStdString());
  if (type != QtFatalMsg) return;
  std::fprintf(stderr,
               "vellastra: cannot open the desktop's display (%s); start it with --headless to "
               "run without one\n",
               unreachableDisplay.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// The folder for files that no other user may touch: the lock and the
// icons. The runtime folder, or one of this user's own in the temporary
// folder; nothing when neither will do.
std::optional<fs::path> filesOfThisUser(const DesktopLocations::Environment& environment) {
  const auto runtime = environment.find("XDG_RUNTIME_DIR");
  const PrivateFolder found = privateFolder(runtime == environment.end() ? "" : runtime->second,
                                            QDir::tempPath().toStdString());
  for (const std::string& passedOver : found.passedOver) {
    Log::warn("app", passedOver + ": not used for the lock and the tray's icons");
  }
  return found.path;
}

// The tray's icons by name, for D-Bus trays that look them up in this folder
// (among this user's private files, so that a copy that is not installed has
// them too and no other user can put anything in their place). Each is
// written beside its name and renamed over it, so that no link there is
// followed. Empty when they cannot be written.
QString trayIconFolder(const std::optional<fs::path>& privateFiles) {
  if (!privateFiles) {
    Log::warn("app", "the tray's icons are not written: there is no folder of this user's own");
    return {};
  }
  fs::path folder = *privateFiles;
  for (const char* part : {"vellastra", "icons"}) {
    folder /= part;
    if (const auto fault = makeOwnFolder(folder, FolderAccess::asItIs)) {
      Log::warn("app", "the tray's icons are not written: " + folder.string() + " " + *fault);
      return {};
    }
  }
  const FileTexts texts{"cannot create the tray's icon", "cannot write the tray's icon",
                        "cannot write the tray's icon", "cannot put the tray's icon in place"};
  for (const InstalledIcon& icon : installedIcons()) {
    if (icon.folder != "symbolic/apps") continue;
    try {
      replaceAtomically(folder / icon.file, asBytes(icon.svg), texts);
    } catch (const fs::filesystem_error& error) {
      Log::warn("app", std::string("the tray's icons are not written: ") + error.what());
      return {};
    }
  }
  return QString::fromStdString(folder.string());
}

// The lock that makes this the only copy of the application for this user,
// among this user's private files. Held until the process ends. False when
// another copy holds it; a lock that cannot be made at all does not keep the
// application from running.
bool isOnlyCopy(QLockFile& lock) {
  // A lock lives as long as its process, however long that is; one left by a
  // process that is gone is taken over.
  lock.setStaleLockTime(0);
  if (lock.tryLock(0)) return true;
  if (lock.error() == QLockFile::LockFailedError) return false;
  Log::warn("app", "could not make sure this is the only copy running (lock file " +
                       lock.fileName().toStdString() + ")");
  return true;
}

std::unique_ptr<DesktopHelper> startHelper(const DesktopLocations& locations) {
  DesktopHelper::Settings settings;
  settings.siteAddress = "https://www." + siteHost + "/";
  settings.logFile = locations.logFile;
  settings.autostartFile = locations.autostartFile;
  settings.application = locations.application;
  std::unique_ptr<DesktopHelper> helper = DesktopHelper::start(std::move(settings));
  if (!helper) Log::warn("app", "the desktop helper did not start: opening a location may fail");
  return helper;
}

// Locations open through the helper; without one, in this process.
QtDesktopPlatform::Opener openerThrough(DesktopHelper* helper) {
  if (helper == nullptr) return QtDesktopPlatform::openWithDesktop;
  return [helper](const QUrl& location) {
    const std::string text = location.toString(QUrl::FullyEncoded).toStdString();
    if (!helper->open(text)) Log::warn("app", "could not open " + text);
  };
}

std::shared_ptr<Autostart> autostartThrough(DesktopHelper* helper,
                                            const DesktopLocations& locations) {
  if (helper != nullptr) return std::make_shared<HelperAutostart>(*helper);
  return std::make_shared<AutostartEntry>(locations.autostartFile, locations.application);
}

// The folder of Qt's settings file for this application.
std::optional<fs::path> settingsFolder() {
  const QString file = QSettings("Vellastra", "Vellastra").fileName();
  if (file.isEmpty()) return std::nullopt;
  return fs::path(file.toStdString()).parent_path();
}

// The local time of day in the user's short style, without a date.
std::string shortTime(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  const QTime time = QDateTime::fromMSecsSinceEpoch(ms.count()).time();
  return QLocale::system().toString(time, QLocale::ShortFormat).toStdString();
}

}  // namespace

int runTrayApplication(const CommandLine& commandLine, const LinkConfig& config) {
  // Read once: the display, this user's own folder and the desktop's folders.
  const DesktopLocations::Environment environment = processEnvironment();
  const auto display = DisplaySession::of(environment);
  if (!display) {
    std::fputs(
        "vellastra: there is no desktop here to show the tray icon on (DISPLAY is not "
        "set); start it with --headless to run without one\n",
        stderr);
    return 2;
  }
  const std::optional<fs::path> privateFiles = filesOfThisUser(environment);
  std::optional<QLockFile> lock;
  if (privateFiles) {
    lock.emplace(QString::fromStdString((*privateFiles / "vellastra.lock").string()));
    if (!isOnlyCopy(*lock)) return 0;
  } else {
    Log::warn("app",
              "could not make sure this is the only copy running: there is no folder "
              "of this user's own for its lock file");
  }

  // Started while this is the only thread, before Qt starts its own: it
  // opens and writes for the application once the sandbox holds it.
  const DesktopLocations locations = DesktopLocations::ofThisProcess(environment);
  const std::unique_ptr<DesktopHelper> helper = startHelper(locations);

  static int argc = 1;
  static char name[] = "vellastra";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(display->platforms));
  unreachableDisplay = display->described;
  const QtMessageHandler usual = qInstallMessageHandler(displayFailed);
  QApplication application(argc, argv);
  qInstallMessageHandler(usual);
  QApplication::setOrganizationName("Vellastra");
  QApplication::setApplicationName("Vellastra");
  QApplication::setApplicationVersion(
      QString::fromUtf8(linkVersion.data(), int(linkVersion.size())));
  QApplication::setDesktopFileName("vellastra");
  // Closing an alert, the only kind of window here, must not end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(applicationIcon());
  QTranslator qtTexts;
  installQtTranslation(qtTexts);

  auto mainLoop = std::make_shared<QtMainLoop>();
  auto controller = LinkController::create(config, commandLine.port, mainLoop);
  // Qt has loaded its platform plugin and connected to the display by now;
  // the sandbox comes once the bridge is through starting, before it serves.
  SandboxOnce sandbox(!commandLine.noSandbox);
  const auto named = [&](const char* variable) {
    const auto found = environment.find(variable);
    return found == environment.end() ? std::string() : found->second;
  };
  const TrayStartup startup{locations, settingsFolder(), privateFiles,
                            named("DBUS_SESSION_BUS_ADDRESS"), named("XDG_RUNTIME_DIR")};
  controller->server()->beforeServing = [&sandbox, &startup, &config,
                                         server = controller->server()] {
    sandbox.enter([&] { return traySandboxPlaces(startup, config, server->port()); });
  };
  DesktopServices services{std::make_shared<QtDesktopPlatform>(QDBusConnection::sessionBus(),
                                                               openerThrough(helper.get())),
                           std::make_shared<QtSettingsStore>(),
                           autostartThrough(helper.get(), locations), locations};
  AppDelegate delegate(controller, services);
  WifiJoinerOptions wifi;
  wifi.loggerAnswers = [config] { return sightOnce(config).found(); };
  delegate.setWifi(WifiJoiner::create(controller, mainLoop, std::move(wifi)));
  std::unique_ptr<QtTrayView> view;

  QObject::connect(&application, &QCoreApplication::aboutToQuit,
                   [&delegate] { delegate.aboutToQuit(); });
  QTimer::singleShot(0, [&] {
    const auto desktop = environment.find("XDG_CURRENT_DESKTOP");
    view = std::make_unique<QtTrayView>(QDBusConnection::sessionBus(), trayIconFolder(privateFiles),
                                        desktop == environment.end() ? "" : desktop->second,
                                        locations.lxqtSettings);
    delegate.eventLoopStarted(*view, shortTime);
  });
  QApplication::exec();

  // The bridge's threads run on; nothing here waits for them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace vellastra
