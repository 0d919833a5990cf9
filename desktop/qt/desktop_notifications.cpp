#include "desktop/qt/desktop_notifications.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "core/base/log.h"
#include "core/base/translation.h"

namespace vellastra {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
constexpr const char* showAction = "show";
// A notification service that takes longer than this is not waited for.
constexpr int notifyTimeoutMs = 5000;

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, Reveal reveal)
    : bus_(std::move(bus)), reveal_(std::move(reveal)) {
  bus_.connect(service, path, interface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
}

void DesktopNotifications::notify(const Notice& notice) {
  if (!bus_.isConnected()) return;
  QStringList actions;
  if (!notice.reveal.empty()) actions << showAction << qt(vellastra::tr("Show in Files"));
  QVariantMap hints;
  hints["desktop-entry"] = QString("vellastra");
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
  // The body may be read as markup: what comes from outside (a network's
  // name) must not become a tag.
  call << QString("Vellastra") << lastId_ << QString("vellastra") << qt(notice.summary)
       << qt(notice.body).toHtmlEscaped() << actions << hints << -1;
  lastReveal_ = notice.reveal;
  lastSummary_ = notice.summary;
  // The answer comes later: a slow service never holds up the main thread.
  bus_.callWithCallback(call, this, SLOT(notified(uint)), SLOT(notifyFailed(QDBusError)),
                        notifyTimeoutMs);
}

void DesktopNotifications::notified(uint id) {
  lastId_ = id;
  Log::debug("app", "notification " + std::to_string(id) + ": " + lastSummary_);
}

void DesktopNotifications::notifyFailed(const QDBusError& error) {
  Log::debug("app", "no notification service (" + error.message().toStdString() + ")");
}

void DesktopNotifications::actionInvoked(uint id, const QString& action) {
  if (id != lastId_ || action != showAction || lastReveal_.empty()) return;
  reveal_(lastReveal_);
}

}  // namespace vellastra
