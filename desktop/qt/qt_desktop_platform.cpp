/*
 * Carries out the application's desktop requests with Qt: modal alerts, notifications, opening
 * links and files, delayed calls, and flags kept in QSettings. Whatever is to be opened ends in
 * the one opener given to the constructor. Showing files first asks a file manager over D-Bus and
 * falls back to that opener, and the notifications come back to the same path through a callback.
 * Alerts share two pieces of state, the box now on screen and whether quitting has begun, so that
 * closing an alert or quitting works while one is waiting for its answer.
 */
#include "desktop/qt/qt_desktop_platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "core/base/log.h"
#include "core/base/translation.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

constexpr int fileManagerTimeoutMs = 5000;

QString qt(const std::string& text) { return QString::fromStdString(text); }

QUrl fileUrl(const fs::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// The folder to open when no file manager can show the items themselves.
fs::path folderToOpen(const fs::path& item) {
  // With an error code the check does not throw: an item that is gone counts as no folder, and its
  // parent is opened.
  std::error_code error;
  return fs::is_directory(item, error) ? item : item.parent_path();
}

// Brings the box to the front once it shows, even over another application.
void bringToFront(QMessageBox& box) {
  // The zero timer fires only once the event loop of exec() runs. With the box as its context, it
  // is dropped if the box goes first.
  QTimer::singleShot(0, &box, [&box] {
    box.raise();
    box.activateWindow();
  });
}

}  // namespace

// The bus is copied into bus_ before it is moved on to the notifications. Their callback holds
// `this`, so the object must stay where it is while they can call it.
QtDesktopPlatform::QtDesktopPlatform(QDBusConnection bus, Opener open)
    : bus_(bus),
      open_(std::move(open)),
      notifications_(std::move(bus),
                     [this](const std::vector<fs::path>& items) { reveal(items); }) {}

void QtDesktopPlatform::openWithDesktop(const QUrl& location) {
  QDesktopServices::openUrl(location);
}

AlertAnswer QtDesktopPlatform::runAlert(const Alert& alert) {
  const std::size_t dismissed = dismissedButton(alert);
  // Once quit() has run, no box opens: the caller gets the dismissing answer at once, with the
  // check box off.
  if (quitting_) return {dismissed, false};

  QMessageBox box;
  box.setWindowTitle("Vellastra");
  switch (alert.kind) {
    case Alert::Kind::information: box.setIcon(QMessageBox::Information); break;
    case Alert::Kind::warning: box.setIcon(QMessageBox::Warning); break;
    case Alert::Kind::failure: box.setIcon(QMessageBox::Critical); break;
  }
  // Plain text keeps characters such as < in a message from being read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(qt(alert.message));
  box.setInformativeText(qt(alert.informative));
  std::vector<QAbstractButton*> buttons;
  if (alert.buttons.empty()) {
    buttons.push_back(box.addButton(QMessageBox::Ok));
  } else {
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
      const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
      buttons.push_back(box.addButton(qt(alert.buttons[i]), role));
    }
  }
  box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
  // Escape stands for the dismissing button, so its index must lie within the list; with no
  // buttons given, only 0 fits the lone OK.
  box.setEscapeButton(buttons[dismissed]);
  QCheckBox* check = nullptr;
  if (alert.checkBox) {
    check = new QCheckBox(qt(*alert.checkBox));
    check->setChecked(true);
    box.setCheckBox(check);
  }
  bringToFront(box);
  // An alert can open while another waits in exec(). The outer one is remembered and put back, so
  // closeAlert() reaches the innermost box.
  QMessageBox* outer = std::exchange(shown_, &box);
  box.exec();
  shown_ = outer;

  // The answer starts as dismissed and stays so when the box closes without a click, as through
  // closeAlert().
  AlertAnswer answer{dismissed, check && check->isChecked()};
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) answer.button = i;
  }
  return answer;
}

void QtDesktopPlatform::notify(const Notice& notice) { notifications_.notify(notice); }

void QtDesktopPlatform::openUrl(const std::string& url) { open_(QUrl(qt(url))); }

void QtDesktopPlatform::openFile(const fs::path& file) { open_(fileUrl(file)); }

void QtDesktopPlatform::reveal(const std::vector<fs::path>& items) {
  if (items.empty()) return;
  const QUrl fallback = fileUrl(folderToOpen(items.front()));
  if (!bus_.isConnected()) {
    open_(fallback);
    return;
  }
  QStringList uris;
  for (const fs::path& item : items) uris << fileUrl(item).toString();
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << uris << QString();
  // The answer comes later; the main thread does not wait for a file manager
  // that is slow to start.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, fileManagerTimeoutMs),
                                              QCoreApplication::instance());
  // The callback has its own copies of the opener and the fallback, so it does not need this
  // object when the reply comes. An error, including no reply within five seconds, opens the
  // folder of the first item.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [open = open_, fallback](QDBusPendingCallWatcher* done) {
                     if (done->isError()) {
                       Log::debug("app", "no file manager on D-Bus (" +
                                             done->error().message().toStdString() + "); opening " +
                                             fallback.toLocalFile().toStdString());
                       open(fallback);
                     }
                     done->deleteLater();
                   });
}

void QtDesktopPlatform::showAbout(const std::string& credits) {
  const std::string version = fillIn(vellastra::tr("Version {1}"), {std::string(linkVersion)});
  // Escaping comes before the line breaks are put in; the other way round, the <br> tags would
  // show as text.
  const QString text = "<p><b>Vellastra</b><br>" + qt(version).toHtmlEscaped() + "</p><p><small>" +
                       qt(credits).toHtmlEscaped().replace("\n", "<br>") + "</small></p>";
  QMessageBox::about(nullptr, qt(vellastra::tr("About Vellastra")), text);
}

void QtDesktopPlatform::after(double seconds, std::function<void()> then) {
  // Fractions of a millisecond are cut off: 1.5 gives 1500, 0.0004 gives 0, which runs on the next
  // turn of the event loop.
  QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(),
                     std::move(then));
}

void QtDesktopPlatform::closeAlert() {
  if (shown_) shown_->reject();
}

void QtDesktopPlatform::quit() {
  quitting_ = true;
  QCoreApplication::quit();
}

QtSettingsStore::QtSettingsStore() : settings_("Vellastra", "Vellastra") {}

bool QtSettingsStore::flag(std::string_view key) const {
  // A flag that was never set reads as false.
  return settings_.value(QString::fromUtf8(key.data(), static_cast<int>(key.size())), false)
      .toBool();
}

void QtSettingsStore::setFlag(std::string_view key, bool value) {
  settings_.setValue(QString::fromUtf8(key.data(), static_cast<int>(key.size())), value);
  // Written out at once, so the flag does not depend on a later turn of the event loop.
  settings_.sync();
}

}  // namespace vellastra
