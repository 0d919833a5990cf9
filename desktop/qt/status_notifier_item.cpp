#include "desktop/qt/status_notifier_item.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QTimer>
#include <QtEndian>

#include "core/base/log.h"
#include "desktop/bolt.h"

namespace vellastra {

// A picture as the item sends it: width, height, ARGB32 in network order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
};
// Icon name, pictures, title and text.
struct SniToolTip {
  QString iconName;
  QList<SniPixmap> pictures;
  QString title;
  QString text;
};
// An item of the menu with its children, as GetLayout sends it.
struct MenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<MenuLayout> children;
};
// An item's id with some of its properties.
struct MenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
// An item's id with the names of properties it no longer has.
struct MenuItemNames {
  int id = 0;
  QStringList names;
};

inline QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.argb;
  out.endStructure();
  return out;
}
inline const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.argb;
  in.endStructure();
  return in;
}
inline QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.pictures << tip.title << tip.text;
  out.endStructure();
  return out;
}
inline const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
  in.beginStructure();
  in >> tip.iconName >> tip.pictures >> tip.title >> tip.text;
  in.endStructure();
  return in;
}
inline QDBusArgument& operator<<(QDBusArgument& out, const MenuLayout& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.beginArray(qMetaTypeId<QDBusVariant>());
  for (const MenuLayout& child : item.children) out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}
inline const QDBusArgument& operator>>(const QDBusArgument& in, MenuLayout& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.beginArray();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    item.children.push_back(qdbus_cast<MenuLayout>(child.variant()));
  }
  in.endArray();
  in.endStructure();
  return in;
}
inline QDBusArgument& operator<<(QDBusArgument& out, const MenuItemProperties& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}
inline const QDBusArgument& operator>>(const QDBusArgument& in, MenuItemProperties& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}
inline QDBusArgument& operator<<(QDBusArgument& out, const MenuItemNames& item) {
  out.beginStructure();
  out << item.id << item.names;
  out.endStructure();
  return out;
}
inline const QDBusArgument& operator>>(const QDBusArgument& in, MenuItemNames& item) {
  in.beginStructure();
  in >> item.id >> item.names;
  in.endStructure();
  return in;
}

}  // namespace vellastra

Q_DECLARE_METATYPE(vellastra::SniPixmap)
Q_DECLARE_METATYPE(vellastra::SniToolTip)
Q_DECLARE_METATYPE(vellastra::MenuLayout)
Q_DECLARE_METATYPE(vellastra::MenuItemProperties)
Q_DECLARE_METATYPE(vellastra::MenuItemNames)

namespace vellastra {
namespace {

const QString watcherService = "org.kde.StatusNotifierWatcher";
const QString itemPath = "/StatusNotifierItem";
const QString menuPath = "/MenuBar";
const QString itemInterface = "org.kde.StatusNotifierItem";
const QString menuInterface = "com.canonical.dbusmenu";
const QString propertiesInterface = "org.freedesktop.DBus.Properties";
const QString introspectableInterface = "org.freedesktop.DBus.Introspectable";
// The standard errors.
const QString unknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
const QString unknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
const QString unknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
const QString invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
const QString propertyReadOnly = "org.freedesktop.DBus.Error.PropertyReadOnly";
// The most ids, property names or events that one call may carry. A tray asks
// about a menu of a few dozen items; a longer list is refused before it costs
// time or memory.
constexpr int maxListedInOneCall = 1024;
// How much of a name from outside an error's message repeats.
constexpr int maxNameInMessage = 64;
// How long the changes of one moment take to come in.
constexpr int tellDelayMs = 50;

void registerTypes() {
  static const bool once = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<QList<SniPixmap>>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<MenuLayout>();
    qDBusRegisterMetaType<MenuItemProperties>();
    qDBusRegisterMetaType<QList<MenuItemProperties>>();
    qDBusRegisterMetaType<MenuItemNames>();
    qDBusRegisterMetaType<QList<MenuItemNames>>();
    qDBusRegisterMetaType<QList<QStringList>>();
    return true;
  }();
  (void)once;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

SniPixmap pixmapOf(const QImage& picture) {
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  SniPixmap pixmap{argb.width(), argb.height(), {}};
  pixmap.argb.resize(argb.width() * argb.height() * 4);
  auto* out = reinterpret_cast<quint32*>(pixmap.argb.data());
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) *out++ = qToBigEndian(line[x]);
  }
  return pixmap;
}

// Every property is said, with its default too: a tray keeps what it last
// heard of an id for a property that is not said (GNOME's extension then
// shows a separator with an old label, or an item as a separator).
QVariantMap propertiesOf(const DBusMenuItem& item) {
  QVariantMap properties;
  properties["type"] = QString(item.separator ? "separator" : "standard");
  properties["label"] = item.separator ? QString() : qt(item.label);
  properties["enabled"] = !item.separator && item.enabled;
  properties["visible"] = true;
  properties["toggle-type"] = QString(item.checked ? "checkmark" : "");
  properties["toggle-state"] = item.checked && *item.checked ? 1 : 0;
  return properties;
}

// Only the properties asked for; all of them when none are named.
QVariantMap filtered(const QVariantMap& properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  QVariantMap kept;
  for (const QString& name : names) {
    if (properties.contains(name)) kept[name] = properties[name];
  }
  return kept;
}

const char* introspection = R"xml(
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="IconAccessibleDesc" type="s" access="read"/>
  <property name="AttentionAccessibleDesc" type="s" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="XAyatanaLabelGuide" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
</interface>
)xml";

const char* menuIntrospection = R"xml(
<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
    <arg name="propertyNames" type="as" direction="in"/>
    <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
    <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
    <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
    <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
    <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
    <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
</interface>
)xml";

}  // namespace

// Both objects of the item, answered by hand: the tray asks for properties of
// types that only a hand-made reply carries as they are. Any program on the
// bus may call them, with anything: each call is checked against the method's
// exact signature before a byte of it is read, and lists are read only up to
// a bound.
class StatusNotifierItem::Object : public QDBusVirtualObject {
 public:
  Object(StatusNotifierItem& owner, QString iconThemePath)
      : owner_(owner), iconThemePath_(std::move(iconThemePath)) {}

  QString introspect(const QString& path) const override {
    return path == itemPath ? introspection : menuIntrospection;
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const std::optional<QDBusMessage> reply = answer(message);
    if (!reply) return false;
    if (reply->type() == QDBusMessage::ErrorMessage) {
      Log::debug("app", "a call to the tray icon was refused: " + reply->errorName().toStdString() +
                            ": " + reply->errorMessage().toStdString());
    }
    connection.send(*reply);
    return true;
  }

  TrayLook look;
  QString iconName;
  bool label = false;
  QList<SniPixmap> pictures;
  std::vector<DBusMenuItem> items;
  uint revision_ = 1;

 private:
  using Answer = QDBusMessage (Object::*)(const QDBusMessage&);
  // A method of one of the objects, with the signature its arguments must
  // have. Qt answers the ones without an answer of their own here.
  struct Method {
    QString interface;
    QString member;
    QString signature;
    Answer answer = nullptr;
  };

  static const std::vector<Method>& itemMethods() {
    static const std::vector<Method> methods = withStandardOnes({
        {itemInterface, "ContextMenu", "ii", &Object::trayClick},
        {itemInterface, "Activate", "ii", &Object::activate},
        {itemInterface, "SecondaryActivate", "ii", &Object::activate},
        {itemInterface, "Scroll", "is", &Object::trayClick},
    });
    return methods;
  }

  static const std::vector<Method>& menuMethods() {
    static const std::vector<Method> methods = withStandardOnes({
        {menuInterface, "GetLayout", "iias", &Object::getLayout},
        {menuInterface, "GetGroupProperties", "aias", &Object::getGroupProperties},
        {menuInterface, "GetProperty", "is", &Object::getItemProperty},
        {menuInterface, "Event", "isvu", &Object::event},
        {menuInterface, "EventGroup", "a(isvu)", &Object::eventGroup},
        {menuInterface, "AboutToShow", "i", &Object::aboutToShow},
        {menuInterface, "AboutToShowGroup", "ai", &Object::aboutToShowGroup},
    });
    return methods;
  }

  static std::vector<Method> withStandardOnes(std::vector<Method> methods) {
    methods.push_back({propertiesInterface, "Get", "ss", &Object::getProperty});
    methods.push_back({propertiesInterface, "GetAll", "s", &Object::getAllProperties});
    methods.push_back({propertiesInterface, "Set", "ssv", &Object::setProperty});
    methods.push_back({introspectableInterface, "Introspect", "", nullptr});
    return methods;
  }

  // The reply to a call: its method's, or the standard error for an
  // interface or method that this object lacks or arguments of other types.
  // Nothing when Qt answers it. A call that names no interface finds its
  // method by name alone.
  std::optional<QDBusMessage> answer(const QDBusMessage& message) {
    const bool onItem = message.path() == itemPath;
    const QString& interface = message.interface();
    const std::vector<Method>& methods = onItem ? itemMethods() : menuMethods();
    const bool known = interface.isEmpty() ||
                       std::any_of(methods.begin(), methods.end(),
                                   [&](const Method& m) { return m.interface == interface; });
    if (!known) {
      return message.createErrorReply(
          unknownInterface, QString("%1 has no interface %2").arg(message.path(), interface));
    }
    const auto method = std::find_if(methods.begin(), methods.end(), [&](const Method& m) {
      return (interface.isEmpty() || m.interface == interface) && m.member == message.member();
    });
    if (method == methods.end()) {
      return message.createErrorReply(
          unknownMethod, QString("%1 has no method %2 in %3")
                             .arg(message.path(), message.member(),
                                  interface.isEmpty() ? QString("any interface") : interface));
    }
    if (message.signature() != method->signature) {
      return message.createErrorReply(
          invalidArgs, QString("%1 takes \"%2\", not \"%3\"")
                           .arg(method->member, method->signature, message.signature()));
    }
    if (!method->answer) return std::nullopt;
    return (this->*method->answer)(message);
  }

  static QDBusMessage tooMany(const QDBusMessage& message, const char* what) {
    return message.createErrorReply(
        invalidArgs, QString("at most %1 %2 in one call").arg(maxListedInOneCall).arg(what));
  }

  // What the tray does itself: the context menu (ItemIsMenu), a scroll.
  QDBusMessage trayClick(const QDBusMessage& message) {
    Log::debug("app", "the tray called " + message.member().toStdString());
    return message.createReply();
  }

  // Plasma, LXQt and MATE pass a left click on to the item, whatever
  // ItemIsMenu says; the item then opens its menu there.
  QDBusMessage activate(const QDBusMessage& message) {
    const int x = message.arguments()[0].toInt();
    const int y = message.arguments()[1].toInt();
    Log::debug("app", "the tray passed a click on (" + message.member().toStdString() + " at " +
                          std::to_string(x) + "," + std::to_string(y) + ")");
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&owner = owner_, x, y] {
          if (owner.onActivate) owner.onActivate(x, y);
        },
        Qt::QueuedConnection);
    return message.createReply();
  }

  // The properties of the object's own interface, when `interface` names it
  // (or is empty, which stands for any).
  std::optional<QVariantMap> ownProperties(const QDBusMessage& message, const QString& interface) {
    const bool onItem = message.path() == itemPath;
    if (!interface.isEmpty() && interface != (onItem ? itemInterface : menuInterface)) {
      return std::nullopt;
    }
    return onItem ? itemProperties() : menuProperties();
  }

  QDBusMessage getProperty(const QDBusMessage& message) {
    const QString interface = message.arguments()[0].toString();
    const QString name = message.arguments()[1].toString();
    const auto all = ownProperties(message, interface);
    if (!all) return noSuchInterface(message, interface);
    if (!all->contains(name)) return noSuchProperty(message, name);
    return message.createReply(QVariant::fromValue(QDBusVariant(all->value(name))));
  }

  QDBusMessage getAllProperties(const QDBusMessage& message) {
    const QString interface = message.arguments()[0].toString();
    const auto all = ownProperties(message, interface);
    if (!all) return noSuchInterface(message, interface);
    return message.createReply(*all);
  }

  QDBusMessage setProperty(const QDBusMessage& message) {
    const QString interface = message.arguments()[0].toString();
    const QString name = message.arguments()[1].toString();
    const auto all = ownProperties(message, interface);
    if (!all) return noSuchInterface(message, interface);
    if (!all->contains(name)) return noSuchProperty(message, name);
    return message.createErrorReply(propertyReadOnly, QString("%1 is read-only").arg(name));
  }

  static QDBusMessage noSuchInterface(const QDBusMessage& message, const QString& interface) {
    return message.createErrorReply(
        unknownInterface,
        QString("%1 has no interface %2").arg(message.path(), interface.left(maxNameInMessage)));
  }
  static QDBusMessage noSuchProperty(const QDBusMessage& message, const QString& name) {
    return message.createErrorReply(
        unknownProperty,
        QString("%1 has no property %2").arg(message.path(), name.left(maxNameInMessage)));
  }

  QDBusMessage getLayout(const QDBusMessage& message) {
    const QStringList names = message.arguments()[2].toStringList();
    if (names.size() > maxListedInOneCall) return tooMany(message, "property names");
    return message.createReply({revision_, QVariant::fromValue(layout(names))});
  }

  // Each item at most once, however often it is asked for: the reply is
  // never larger than the menu's layout.
  QDBusMessage getGroupProperties(const QDBusMessage& message) {
    const auto ids = distinctIds(message.arguments()[0]);
    if (!ids) return tooMany(message, "ids");
    const QStringList names = message.arguments()[1].toStringList();
    if (names.size() > maxListedInOneCall) return tooMany(message, "property names");
    QList<MenuItemProperties> found;
    for (int id : *ids) {
      if (auto properties = propertiesOfId(id)) found.push_back({id, filtered(*properties, names)});
    }
    return message.createReply(QVariant::fromValue(found));
  }

  QDBusMessage getItemProperty(const QDBusMessage& message) {
    const int id = message.arguments()[0].toInt();
    const QString name = message.arguments()[1].toString();
    const auto properties = propertiesOfId(id);
    if (!properties) {
      return message.createErrorReply(invalidArgs, QString("the menu has no item %1").arg(id));
    }
    if (!properties->contains(name)) return noSuchProperty(message, name);
    return message.createReply(QVariant::fromValue(QDBusVariant((*properties)[name])));
  }

  QDBusMessage event(const QDBusMessage& message) {
    const int id = message.arguments()[0].toInt();
    const QString kind = message.arguments()[1].toString();
    if (kind == "clicked") clickItem(id);
    if (id == 0 && (kind == "opened" || kind == "closed")) menuShown(kind == "opened");
    return message.createReply();
  }

  // The whole list is read before anything is done, so a list that is
  // refused does nothing; an item clicked several times in one call is
  // clicked once.
  QDBusMessage eventGroup(const QDBusMessage& message) {
    const QDBusArgument events = message.arguments()[0].value<QDBusArgument>();
    QList<int> clicked;
    std::optional<bool> shown;
    int read = 0;
    events.beginArray();
    while (!events.atEnd()) {
      if (read++ == maxListedInOneCall) return tooMany(message, "events");
      int id = 0;
      QString kind;
      QDBusVariant data;
      uint timestamp = 0;
      events.beginStructure();
      events >> id >> kind >> data >> timestamp;
      events.endStructure();
      if (kind == "clicked" && !clicked.contains(id)) clicked.push_back(id);
      if (id == 0 && (kind == "opened" || kind == "closed")) shown = kind == "opened";
    }
    events.endArray();
    for (int id : clicked) clickItem(id);
    if (shown) menuShown(*shown);
    return message.createReply(QVariant::fromValue(QList<int>{}));
  }

  QDBusMessage aboutToShow(const QDBusMessage& message) {
    return message.createReply(menuChangedBeforeShowing());
  }

  QDBusMessage aboutToShowGroup(const QDBusMessage& message) {
    if (!distinctIds(message.arguments()[0])) return tooMany(message, "ids");
    const bool changed = menuChangedBeforeShowing();
    return message.createReply({QVariant::fromValue(changed ? QList<int>{0} : QList<int>{}),
                                QVariant::fromValue(QList<int>{})});
  }

  // The distinct values of an argument of type "ai", in their order; nothing
  // when it holds more than maxListedInOneCall, of which no more are read.
  static std::optional<QList<int>> distinctIds(const QVariant& argument) {
    const QDBusArgument array = argument.value<QDBusArgument>();
    QList<int> ids;
    int read = 0;
    array.beginArray();
    while (!array.atEnd()) {
      if (read++ == maxListedInOneCall) return std::nullopt;
      int id = 0;
      array >> id;
      if (!ids.contains(id)) ids.push_back(id);
    }
    array.endArray();
    return ids;
  }

  QVariantMap itemProperties() const {
    const QString title = qt(look.toolTip);
    QVariantMap properties = {
        {"Category", QString("ApplicationStatus")},
        {"Id", QString("vellastra")},
        {"Title", QString("Vellastra")},
        {"Status", QString("Active")},
        {"WindowId", 0},
        {"IconThemePath", iconThemePath_},
        {"IconName", iconName},
        {"IconPixmap", QVariant::fromValue(pictures)},
        {"OverlayIconName", QString()},
        {"OverlayIconPixmap", QVariant::fromValue(QList<SniPixmap>{})},
        {"AttentionIconName", QString()},
        {"AttentionIconPixmap", QVariant::fromValue(QList<SniPixmap>{})},
        {"AttentionMovieName", QString()},
        {"ToolTip", QVariant::fromValue(SniToolTip{iconName, {}, "Vellastra", title})},
        // GNOME's shell opens its own menu on a left click; Xfce's panel too
        // when told so, but it closes that menu again as the button comes up
        // on a panel without a window manager. Elsewhere the item opens it
        // (Activate).
        {"ItemIsMenu", label},
        {"Menu", QVariant::fromValue(QDBusObjectPath(menuPath))},
        // What assistive technology reads, as the tool tip says it.
        {"IconAccessibleDesc", title},
        {"AttentionAccessibleDesc", QString()},
    };
    // Only while there is a label: MATE's panel draws a label that is there,
    // empty or not, in place of the icon.
    if (label && !look.badge.empty()) {
      properties["XAyatanaLabel"] = qt(look.badge);
      properties["XAyatanaLabelGuide"] = QString("100%");
    }
    return properties;
  }

  QVariantMap menuProperties() const {
    return {{"Version", uint(3)},
            {"TextDirection", QString("ltr")},
            {"Status", QString("normal")},
            {"IconThemePath", QStringList{iconThemePath_}}};
  }

  // With only the properties asked for: a tray that asks for a few reads
  // the rest on its own, and may take more than it asked for as a change.
  MenuLayout layout(const QStringList& names) const {
    MenuLayout root{0, filtered({{"children-display", QString("submenu")}}, names), {}};
    for (const DBusMenuItem& item : items)
      root.children.push_back({item.id, filtered(propertiesOf(item), names), {}});
    return root;
  }

  std::optional<QVariantMap> propertiesOfId(int id) const {
    if (id == 0) return QVariantMap{{"children-display", QString("submenu")}};
    for (const DBusMenuItem& item : items) {
      if (item.id == id) return propertiesOf(item);
    }
    return std::nullopt;
  }

  void clickItem(int id) {
    for (const DBusMenuItem& item : items) {
      if (item.id != id || !item.enabled || !item.action) continue;
      // Carried out after the reply, from the event loop.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [&owner = owner_, action = *item.action] {
            if (owner.onAction) owner.onAction(action);
          },
          Qt::QueuedConnection);
    }
  }

  void menuShown(bool open) { owner_.holdMenu(open); }

  // The host opens the menu: it gets the menu as it is now. Hosts that say
  // when they show it hold it from then; GNOME's asks also long before it
  // shows it. Hosts that never say that the menu closed (Xfce's) hold it
  // from here, and ask again before they open it again, so that nobody
  // sees the menu in between.
  bool menuChangedBeforeShowing() {
    const uint before = revision_;
    owner_.holdMenu(false);
    if (owner_.onAboutToShow) owner_.onAboutToShow();
    if (owner_.openedByAboutToShow_) owner_.holdMenu(true);
    return revision_ != before;
  }

  StatusNotifierItem& owner_;
  QString iconThemePath_;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString iconThemePath,
                                       bool openedByAboutToShow)
    : openedByAboutToShow_(openedByAboutToShow),
      bus_(std::move(bus)),
      service_(QString("org.kde.StatusNotifierItem-%1-1").arg(::getpid())),
      object_(std::make_unique<Object>(*this, std::move(iconThemePath))),
      watcher_(watcherService, bus_, QDBusServiceWatcher::WatchForRegistration) {
  registerTypes();
  bus_.registerService(service_);
  bus_.registerVirtualObject(itemPath, object_.get());
  bus_.registerVirtualObject(menuPath, object_.get());
  // A tray that starts, or starts again, after the item.
  QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered,
                   [this] { registerWithWatcher(); });
  registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
  bus_.unregisterObject(itemPath);
  bus_.unregisterObject(menuPath);
  bus_.unregisterService(service_);
}

bool StatusNotifierItem::watcherRuns(const QDBusConnection& bus) {
  return bus.isConnected() && bus.interface() &&
         bus.interface()->isServiceRegistered(watcherService).value();
}

void StatusNotifierItem::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(watcherService, "/StatusNotifierWatcher",
                                                     watcherService, "RegisterStatusNotifierItem");
  // By the item's path, which the watcher pairs with this connection: a
  // name that the tray watches on its own lets it race its own start-up
  // (GNOME's extension then drops the icon).
  call << itemPath;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), QCoreApplication::instance());
  QObject::connect(pending, &QDBusPendingCallWatcher::finished,
                   [this](QDBusPendingCallWatcher* done) {
                     done->deleteLater();
                     if (done->isError()) {
                       Log::debug("app", "the tray's watcher did not take the icon: " +
                                             done->error().message().toStdString());
                       return;
                     }
                     Log::debug("app", "the icon is in a D-Bus tray");
                     const bool first = !std::exchange(registered_, true);
                     if (first && onRegistered) onRegistered();
                   });
}

void StatusNotifierItem::emitSignal(const QString& path, const QString& interface,
                                    const QString& name, const QList<QVariant>& arguments) {
  QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
  signal.setArguments(arguments);
  bus_.send(signal);
}

void StatusNotifierItem::showLook(const TrayLook& look, QString iconName, bool label,
                                  std::vector<QImage> pictures) {
  object_->look = look;
  object_->iconName = std::move(iconName);
  object_->label = label;
  object_->pictures.clear();
  for (const QImage& picture : pictures) object_->pictures.push_back(pixmapOf(picture));
  tellSoon();
}

// A tray fetches the icon anew on each signal, and one that hears several at
// once may lose the icon on the way: so at most one signal of each kind goes
// out for the changes of a moment, and none for a look that did not change.
void StatusNotifierItem::tellSoon() {
  if (std::exchange(telling_, true)) return;
  QTimer::singleShot(tellDelayMs, &context_, [this] {
    telling_ = false;
    tell();
  });
}

void StatusNotifierItem::redraw() {
  redrawn_ = true;
  tellSoon();
}

void StatusNotifierItem::tell() {
  const TrayLook& look = object_->look;
  QByteArray pictures;
  for (const SniPixmap& pixmap : object_->pictures) pictures += pixmap.argb;
  const bool first = !std::exchange(toldOnce_, true);
  if (first || std::exchange(redrawn_, false) || object_->iconName != toldIconName_ ||
      pictures != toldPictures_) {
    emitSignal(itemPath, itemInterface, "NewIcon");
  }
  if (first || look.toolTip != told_.toolTip) emitSignal(itemPath, itemInterface, "NewToolTip");
  const QString label = object_->label ? qt(look.badge) : QString();
  if (first || label != (toldLabel_ ? qt(told_.badge) : QString())) {
    emitSignal(itemPath, itemInterface, "XAyatanaNewLabel", {label, QString("100%")});
  }
  told_ = look;
  toldIconName_ = object_->iconName;
  toldLabel_ = object_->label;
  toldPictures_ = pictures;
}

namespace {

// The same items, perhaps with other labels, enabling or check marks.
bool sameShape(const std::vector<DBusMenuItem>& a, const std::vector<DBusMenuItem>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](const DBusMenuItem& x, const DBusMenuItem& y) {
                      return x.separator == y.separator &&
                             x.checked.has_value() == y.checked.has_value() && x.action == y.action;
                    });
}

}  // namespace

void StatusNotifierItem::holdMenu(bool open) {
  if (std::exchange(menuOpen_, open) == open || open) return;
  showMenu(std::move(wanted_));
}

void StatusNotifierItem::showMenu(std::vector<DBusMenuItem> items) {
  // A menu that the host shows keeps its rows: hosts that are told of
  // another layout then run off the screen or keep their old height.
  wanted_ = items;
  if (menuOpen_ && !sameShape(items, object_->items)) items = keptInShape(object_->items, items);
  // While the menu is open every progress step changes a label: the tray is
  // told which values changed, and redraws those items in place.
  if (sameShape(items, object_->items)) {
    QList<MenuItemProperties> changed;
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i].id = object_->items[i].id;
      if (items[i] != object_->items[i]) changed.push_back({items[i].id, propertiesOf(items[i])});
    }
    object_->items = std::move(items);
    if (changed.isEmpty()) return;
    emitSignal(menuPath, menuInterface, "ItemsPropertiesUpdated",
               {QVariant::fromValue(changed), QVariant::fromValue(QList<MenuItemNames>{})});
    return;
  }
  // A new layout has items of new ids: a tray keeps what it knows of an id,
  // and an id that stood for another kind of item would mix the two.
  for (DBusMenuItem& item : items) item.id += lastId_;
  lastId_ += static_cast<int>(items.size());
  object_->items = std::move(items);
  ++object_->revision_;
  emitSignal(menuPath, menuInterface, "LayoutUpdated", {object_->revision_, 0});
}

}  // namespace vellastra
