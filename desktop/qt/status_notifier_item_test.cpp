// The tray icon's D-Bus objects as any program on the session bus can reach
// them: the real application, registered with a watcher of the test's own on
// a private bus, called with every method and with arguments of every wrong
// shape.

#include <sys/wait.h>

#include <future>
#include <tuple>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include "desktop/qt/dbus_tray_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra::testing {

// A structure of fields of any types, for arguments of any shape.
template <typename... T>
struct Fields {
  // Streamed in this order, so the order of the type arguments is the order of the D-Bus
  // signature: Event, of int, QString, QDBusVariant and uint, goes out as (isvu).
  std::tuple<T...> values;
};

// Stands in the namespace of Fields, not in the unnamed one below, so that argument-dependent
// lookup finds it from inside Qt's templates.
template <typename... T>
QDBusArgument& operator<<(QDBusArgument& out, const Fields<T...>& fields) {
  out.beginStructure();
  // A fold over the comma runs from left to right, so the fields are written in the order of the
  // tuple.
  std::apply([&](const auto&... value) { ((out << value), ...); }, fields.values);
  out.endStructure();
  return out;
}

// The test sends these shapes and does not read them back, but qDBusRegisterMetaType takes a type
// only when it can be both written and read.
template <typename... T>
const QDBusArgument& operator>>(const QDBusArgument& in, Fields<T...>& fields) {
  in.beginStructure();
  std::apply([&](auto&... value) { ((in >> value), ...); }, fields.values);
  in.endStructure();
  return in;
}

namespace {

// The application puts two objects on the bus, and each knows its own interface beside the
// standard ones: the tables below ask the item for the menu's interface, and the menu for the
// item's, and expect unknownInterface.
const QString itemPath = "/StatusNotifierItem";
const QString menuPath = "/MenuBar";
const QString sni = "org.kde.StatusNotifierItem";
const QString menu = "com.canonical.dbusmenu";
const QString properties = "org.freedesktop.DBus.Properties";
const QString introspectable = "org.freedesktop.DBus.Introspectable";
// Refusals are told apart by these names; the text that comes with an error is only printed when a
// check fails.
const QString invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
const QString unknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
const QString unknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
const QString unknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
const QString propertyReadOnly = "org.freedesktop.DBus.Error.PropertyReadOnly";

// An event as a tray sends it, and the shapes a mistaken one might have.
using Event = Fields<int, QString, QDBusVariant, uint>;
using OneInt = Fields<int>;
using IntString = Fields<int, QString>;
using IntStringVariant = Fields<int, QString, QDBusVariant>;
using StringIntStringUint = Fields<QString, int, QString, uint>;

// The element needs its own registration beside the list's: a list's signature is made from its
// element's, so that even an empty QList<Event> goes out as a(isvu).
template <typename T>
void registerWithList() {
  qDBusRegisterMetaType<T>();
  qDBusRegisterMetaType<QList<T>>();
}

// Has to run before a call is built from these types: without it Qt has no signature for them and
// cannot send them. Running it again for the next test changes nothing.
void registerShapes() {
  qDBusRegisterMetaType<QList<int>>();
  qDBusRegisterMetaType<QList<QList<int>>>();
  // Maps travel as arrays of dict entries, a{ii} and a{is}: arrays too, but neither of numbers nor
  // of structures, for methods that expect ai or a(isvu).
  qDBusRegisterMetaType<QMap<int, int>>();
  qDBusRegisterMetaType<QMap<int, QString>>();
  registerWithList<Event>();
  registerWithList<OneInt>();
  registerWithList<IntString>();
  registerWithList<IntStringVariant>();
  registerWithList<StringIntStringUint>();
}

template <typename T>
QVariant dbus(const T& value) {
  return QVariant::fromValue(value);
}

// The wrapper makes the argument a D-Bus variant (v). A bare QVariant goes out as the type it
// holds: QString() is sent as s, which the Event row with a bare QString() expects to be refused.
QVariant variant(const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); }

// An id that no item of the menu has; clicking it does nothing.
constexpr int noItem = 999999;

// The last field is written 0u because the signature wants a uint there; a plain 0 is an int and
// does not fit without narrowing.
Event click(int id) { return {{id, QString("clicked"), QDBusVariant(QString()), 0u}}; }

// The entries of a GetGroupProperties reply, by id.
QList<int> idsIn(const QDBusMessage& reply) {
  QList<int> ids;
  // Qt leaves a structure it has no registered type for as a QDBusArgument, to be read by hand. It
  // is const because the const overloads of beginArray and beginStructure read, and the others
  // write.
  const QDBusArgument entries = reply.arguments().value(0).value<QDBusArgument>();
  entries.beginArray();
  while (!entries.atEnd()) {
    int id = 0;
    QVariantMap values;
    entries.beginStructure();
    entries >> id >> values;
    entries.endStructure();
    // Ids are kept in the order of the reply, repeats included, so that an id answered twice shows
    // up in the comparison.
    ids.push_back(id);
  }
  entries.endArray();
  return ids;
}

// A call to one of the objects; the test's trace names it by its member and
// its arguments' signature.
struct Call {
  QString interface;  // empty: none is named
  QString member;
  QList<QVariant> arguments;
  // Fields left out of a row take these defaults, so a row of three fields expects a reply. A row
  // with a check writes "" here to reach the next field.
  QString error = {};  // the error's name; empty for a reply
  // Runs on a reply that was expected and came; without one, what the reply holds is not looked
  // at.
  std::function<void(const QDBusMessage& reply)> check = nullptr;
};

class StatusNotifierItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test's body from running, so a machine without
    // dbus-daemon gets this one message instead of a row of later ones.
    ASSERT_TRUE(program("dbus-daemon")) << "needs dbus-daemon (scripts/setup installs it)";
    registerShapes();
  }

  // The connection the application registered its item from, or nothing.
  std::optional<QString> itemOf(const FakeWatcher& watcher) {
    if (!spinUntil([&] { return !watcher.items().isEmpty(); }, int(soon.count()))) {
      // Nothing is returned, rather than the test failed here, so that the caller can print what
      // the application wrote to its stderr.
      return std::nullopt;
    }
    return watcher.items().front();
  }

  // These three are declared before application_ because QCoreApplication keeps references to argc
  // and argv: members are made in this order and destroyed in reverse, so they outlive it.
  int argc_ = 1;
  char name_[16] = "sni";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication application_{argc_, argv_};
};

QDBusMessage send(const QDBusConnection& bus, const QString& service, const QString& path,
                  const Call& call) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, call.interface, call.member);
  message.setArguments(call.arguments);
  // Failures come back as an error message, not as an exception. A call left without an answer
  // ends after `soon` with an error whose name is none of those the tables expect, so silence
  // fails a row too.
  return bus.call(message, QDBus::Block, int(soon.count()));
}

// "/MenuBar com.canonical.dbusmenu.EventGroup(a(i))".
std::string traceOf(const QString& path, const Call& call) {
  // Types are named, not values, so that a row with a million ids still has a short trace: its
  // arguments read (aias).
  QString signature;
  for (const QVariant& argument : call.arguments) {
    signature += QDBusMetaType::typeToSignature(argument.metaType());
  }
  return QString("%1 %2.%3(%4)").arg(path, call.interface, call.member, signature).toStdString();
}

// The item answers as it should: it is alive and still on the bus.
std::string itemAnswers(const QDBusConnection& bus, const QString& service) {
  // Gives an empty text when all is well and the reason otherwise, so that comparing it with ""
  // prints the reason.
  const QDBusMessage reply =
      send(bus, service, itemPath, {properties, "Get", {sni, QString("Id")}});
  if (reply.type() != QDBusMessage::ReplyMessage) return reply.errorMessage().toStdString();
  // Get wraps the value in a variant, so it is unwrapped twice: the argument to a QDBusVariant,
  // and that to the value inside.
  const QString id = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
  return id == "vellastra" ? "" : "the item's Id is " + id.toStdString();
}

// One application takes both tables in order over one connection, and after each call it must
// still run and give its Id. Harm done by a call thus shows at that row, under its trace, and not
// at some later one.
TEST_F(StatusNotifierItemTest, EveryCallIsAnsweredAndNoneHarmsTheApplication) {
  ScratchHome home("tray-dbus-calls");
  PrivateSessionBus bus(home.path());
  ASSERT_TRUE(bus.start());
  FakeWatcher watcher(bus.address(), "watcher");
  ASSERT_TRUE(watcher.serving());
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 31));
  auto app = startDBusTrayApp(home, *logger, bus.address());
  const auto service = itemOf(watcher);
  ASSERT_TRUE(service) << readText(home.path() / "stderr.txt");
  const QDBusConnection caller = watcher.connection();

  const QVariant nothing = variant(QString());
  // One id the menu has, its root, and one it has not: GetGroupProperties must answer for 0 and
  // pass over the other without an error.
  const QVariant ids = dbus(QList<int>{0, noItem});
  const QVariant noIds = dbus(QList<int>{});
  const QVariant millionIds = dbus(QList<int>(1'000'000, 1));  // 4 MB
  const QStringList noNames;
  // A thousand names are answered and these hundred thousand refused. The bound lies somewhere
  // between; the test does not fix where.
  const QStringList manyNames(100'000, "label");
  const QVariant events = dbus(QList<Event>{click(noItem)});
  const QVariant manyEvents = dbus(QList<Event>(100'000, click(noItem)));
  const QVariant ints = dbus(QList<int>{1});
  // From here on come arrays of the wrong element. The braces nest as list, Fields and tuple, and
  // the signatures are a(i), aai, a{ii}, a{is}, a(is), a(isv) and a(sisu), where an event list is
  // a(isvu).
  const QVariant structsOfInt = dbus(QList<OneInt>{{{1}}});
  const QVariant listsOfInts = dbus(QList<QList<int>>{{1}});
  const QVariant intsToInts = dbus(QMap<int, int>{{1, 1}});
  const QVariant intsToTexts = dbus(QMap<int, QString>{{1, "clicked"}});
  const QVariant eventsOfText = dbus(QList<IntString>{{{1, QString("clicked")}}});
  const QVariant eventsWithoutTime =
      dbus(QList<IntStringVariant>{{{1, QString("clicked"), QDBusVariant(1)}}});
  const QVariant eventsMixedUp = dbus(QList<StringIntStringUint>{{{"x", 1, "y", 2u}}});
  // Compares the start alone, so an icon name may go on after "vellastra-tray". The name is
  // captured by copy because the check runs long after this call has returned.
  const auto named = [](const QString& name) {
    return [name](const QDBusMessage& reply) {
      EXPECT_TRUE(
          reply.arguments().value(0).value<QDBusVariant>().variant().toString().startsWith(name));
    };
  };
  // Compares the whole list: a missing, extra or repeated id fails. A thousand times id 0 must
  // give {0}, and no ids must give an empty list, not the whole menu.
  const auto only = [](QList<int> expected) {
    return [expected](const QDBusMessage& reply) { EXPECT_EQ(idsIn(reply), expected); };
  };
  const auto introspected = [](const QString& interface) {
    return [interface](const QDBusMessage& reply) {
      EXPECT_TRUE(reply.arguments().value(0).toString().contains(interface));
    };
  };
  // Rows are interface, member, arguments, expected error and check. An empty interface, in the
  // call itself or as the first argument of Get, must still find the member; a wrong one must not.
  const Call itemCalls[] = {
      {sni, "Activate", {0, 0}},
      {"", "SecondaryActivate", {0, 0}},
      {sni, "ContextMenu", {0, 0}},
      {sni, "Scroll", {1, QString("vertical")}},
      {sni, "Activate", {QString("x")}, invalidArgs},
      {sni, "Activate", {}, invalidArgs},
      {sni, "Scroll", {1, 2}, invalidArgs},
      {sni, "Explode", {}, unknownMethod},
      {"org.example.Nothing", "Activate", {0, 0}, unknownInterface},
      {menu, "AboutToShow", {0}, unknownInterface},
      {properties, "Get", {sni, QString("IconName")}, "", named("vellastra-tray")},
      {properties, "Get", {QString(), QString("Title")}, "", named("Vellastra")},
      {properties, "Get", {menu, QString("Version")}, unknownInterface},
      {properties, "Get", {sni, QString("Nothing")}, unknownProperty},
      {properties, "Get", {sni, QString(1 << 20, 'x')}, unknownProperty},  // a megabyte
      {properties, "Get", {sni}, invalidArgs},
      {properties, "Get", {1, 2}, invalidArgs},
      {properties, "GetAll", {sni}},
      {properties, "GetAll", {QString("org.example.Nothing")}, unknownInterface},
      {properties, "GetAll", {QStringList{sni}}, invalidArgs},
      {properties, "Set", {sni, QString("Id"), variant(QString("x"))}, propertyReadOnly},
      {properties, "Set", {sni, QString("Nothing"), variant(1)}, unknownProperty},
      {properties, "Set", {QString("org.example.No"), QString("Id"), variant(1)}, unknownInterface},
      {properties, "Set", {sni, QString("Id")}, invalidArgs},
      {properties, "Watch", {sni}, unknownMethod},
      {introspectable, "Introspect", {}, "", introspected(sni)},
      {introspectable, "Introspect", {1}, invalidArgs},
      {"org.freedesktop.DBus.Peer", "Ping", {}},
  };
  // An id the menu lacks is met in different ways: GetProperty refuses it, while Event answers as
  // usual and GetGroupProperties leaves it out.
  const Call menuCalls[] = {
      {menu, "GetLayout", {0, -1, noNames}},
      {"", "GetLayout", {0, -1, QStringList{"label"}}},
      {menu, "GetLayout", {0, -1, QStringList(1000, "label")}},
      {menu, "GetLayout", {0, -1, manyNames}, invalidArgs},
      {menu, "GetLayout", {0, -1}, invalidArgs},
      {menu, "GetLayout", {0, -1, ints}, invalidArgs},
      {menu, "GetGroupProperties", {ids, noNames}, "", only({0})},
      {menu, "GetGroupProperties", {noIds, noNames}, "", only({})},
      // One id a thousand times is answered once; a million times, refused.
      {menu, "GetGroupProperties", {dbus(QList<int>(1000, 0)), noNames}, "", only({0})},
      {menu, "GetGroupProperties", {millionIds, noNames}, invalidArgs},
      {menu, "GetGroupProperties", {ids, manyNames}, invalidArgs},
      {menu, "GetGroupProperties", {structsOfInt, noNames}, invalidArgs},
      {menu, "GetGroupProperties", {listsOfInts, noNames}, invalidArgs},
      {menu, "GetGroupProperties", {intsToInts, noNames}, invalidArgs},
      {menu, "GetGroupProperties", {ints}, invalidArgs},
      {menu, "GetGroupProperties", {noNames, ints}, invalidArgs},
      {menu, "GetProperty", {0, QString("children-display")}},
      {menu, "GetProperty", {noItem, QString("label")}, invalidArgs},
      {menu, "GetProperty", {0, QString("nothing")}, unknownProperty},
      {menu, "GetProperty", {QString("0"), QString("label")}, invalidArgs},
      {menu, "Event", {noItem, QString("clicked"), nothing, 0u}},
      {menu, "Event", {noItem, QString("hovered"), variant(ints), 0u}},
      {menu, "Event", {noItem, QString("clicked")}, invalidArgs},
      {menu, "Event", {noItem, QString("clicked"), QString(), 0u}, invalidArgs},
      {menu, "EventGroup", {events}},
      {menu, "EventGroup", {dbus(QList<Event>{})}},
      {menu, "EventGroup", {manyEvents}, invalidArgs},
      {menu, "EventGroup", {ints}, invalidArgs},
      {menu, "EventGroup", {eventsMixedUp}, invalidArgs},
      {menu, "EventGroup", {structsOfInt}, invalidArgs},
      {menu, "EventGroup", {eventsOfText}, invalidArgs},
      {menu, "EventGroup", {eventsWithoutTime}, invalidArgs},
      {menu, "EventGroup", {intsToTexts}, invalidArgs},
      {menu, "EventGroup", {}, invalidArgs},
      {menu, "AboutToShow", {0}},
      {menu, "AboutToShow", {QString("0")}, invalidArgs},
      {menu, "AboutToShowGroup", {ids}},
      {menu, "AboutToShowGroup", {structsOfInt}, invalidArgs},
      {menu, "AboutToShowGroup", {millionIds}, invalidArgs},
      {menu, "Explode", {}, unknownMethod},
      {sni, "Activate", {0, 0}, unknownInterface},
      {properties, "Get", {menu, QString("Version")}},
      {properties, "Get", {sni, QString("Version")}, unknownInterface},
      {properties, "GetAll", {menu}},
      {properties, "Set", {menu, QString("Status"), variant(1)}, propertyReadOnly},
      {introspectable, "Introspect", {}, "", introspected(menu)},
  };
  // Returns whether the application still runs, since ASSERT macros cannot be used in a function
  // that returns a value. A wrong answer lets the table go on; a dead process ends the test, as no
  // later row could pass.
  const auto check = [&](const QString& path, const Call& call) {
    SCOPED_TRACE(traceOf(path, call));
    const QDBusMessage reply = send(caller, *service, path, call);
    if (call.error.isEmpty()) {
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
          << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
      // The type is asked again because EXPECT_EQ above does not stop at an error, and an error's
      // arguments are not what the check reads.
      if (call.check && reply.type() == QDBusMessage::ReplyMessage) call.check(reply);
    } else {
      // A call that should have been refused but was answered has an empty error name, so it fails
      // here as well.
      EXPECT_EQ(reply.errorName().toStdString(), call.error.toStdString())
          << reply.errorMessage().toStdString();
    }
    EXPECT_TRUE(app->running()) << readText(home.path() / "stderr.txt");
    EXPECT_EQ(itemAnswers(caller, *service), "");
    return app->running();
  };
  for (const Call& call : itemCalls) ASSERT_TRUE(check(itemPath, call));
  for (const Call& call : menuCalls) ASSERT_TRUE(check(menuPath, call));
  // Each was the tray's first registration: none of them cost the connection.
  EXPECT_EQ(watcher.items().size(), 1);
}

// Rows that come while a host shows the menu (a download's Stop Download)
// wait until it closes: hosts told of a new layout then run off the screen
// or keep their old height. Hosts say it differently: GNOME's asks
// AboutToShow long before it shows the menu, and says when it opens and
// closes it; Xfce's asks AboutToShow as it shows it, and says nothing more.
TEST_F(StatusNotifierItemTest, AMenuShownKeepsItsRowsUntilItCloses) {
  const QVariant none = QVariant::fromValue(QDBusVariant(QString()));
  const Call aboutToShow{menu, "AboutToShow", {0}};
  const Call opened{menu, "Event", {0, QString("opened"), none, uint(0)}};
  const Call closed{menu, "Event", {0, QString("closed"), none, uint(0)}};
  // `held` says whether the rows must stay after the opening calls; `closing` is sent only when
  // they must.
  struct Case {
    const char* what;
    const char* desktop;
    std::vector<Call> opening;
    bool held;
    std::vector<Call> closing;
  };
  // The first and last rows send the same AboutToShow and expect opposite things; only the
  // desktop's name differs. With XFCE a second AboutToShow stands for the closing, since that host
  // sends no event for it.
  const Case cases[] = {
      {"asked long before it shows", "GNOME", {aboutToShow}, false, {}},
      {"opened, then closed", "GNOME", {aboutToShow, opened}, true, {closed}},
      {"asked as it shows", "XFCE", {aboutToShow}, true, {aboutToShow}},
  };
  // Each case has its own home, bus, simulator and application, so that a menu held open in one
  // does not reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchHome home("tray-dbus-held");
    PrivateSessionBus bus(home.path());
    ASSERT_TRUE(bus.start());
    FakeWatcher watcher(bus.address(), "tray-held");
    ASSERT_TRUE(watcher.serving());
    sim::SimOptions slow;
    // Slowed so that the download is still under way, with its Stop Download row, while the menu
    // is read again and again below.
    slow.rateLimit = 64 * 1024;
    auto logger = sim::startQuietSimulator(sim::generateSessions(1, 53, {1024 * 1024}), slow);
    const std::uint16_t port = freeLoopbackPort();
    // The offscreen platform needs no display; with the display variables emptied and the private
    // bus named, the application stays off the desktop of whoever runs the test.
    // XDG_CURRENT_DESKTOP is what the application passes to its tray view.
    auto app = startTrayApp(home, *logger, port,
                            {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                             {"QT_QPA_PLATFORM", "offscreen"},
                             {"DISPLAY", ""},
                             {"WAYLAND_DISPLAY", ""},
                             {"XDG_CURRENT_DESKTOP", c.desktop}});
    const auto service = itemOf(watcher);
    ASSERT_TRUE(service) << readText(home.path() / "stderr.txt");
    // Asks the application for the menu anew at each call, so it gives what a host would be told
    // at that moment.
    const auto text = [&] { return dbusMenuText(menuOf(watcher.connection(), *service)); };
    // The menu must have settled before the host opens it: the rows it has then are the ones that
    // are to be kept.
    ASSERT_TRUE(eventually([&] { return text().starts_with("MyChron found"); }, soon)) << text();
    for (const Call& call : c.opening) send(watcher.connection(), *service, menuPath, call);

    // Fetched on another thread because the request blocks while this one watches the menu.
    // Without std::launch::async it could be put off until wait() below, and the headline would
    // never change.
    auto download = std::async(std::launch::async,
                               [port] { return pageGet(port, "/sessions/a_0001.xrz", 60); });
    // The headline changes in place either way.
    ASSERT_TRUE(eventually([&] { return text().starts_with("Downloading a_0001.xrz"); }, soon))
        << text();
    const auto stopShown = [&] { return text().find("Stop Download") != std::string::npos; };
    if (c.held) {
      // A later step of the download, in the same rows.
      const std::string first = text();
      // A changed text proves that an update got through to the host while the menu was held. Only
      // then does a missing Stop Download mean that the row was kept back, and not that nothing
      // had come yet.
      ASSERT_TRUE(eventually([&] { return text() != first; }, soon)) << first;
      EXPECT_FALSE(stopShown()) << text();
      for (const Call& call : c.closing) send(watcher.connection(), *service, menuPath, call);
    }
    // Both kinds end here: a menu that was not held gets the row by itself, a held one after the
    // closing calls.
    EXPECT_TRUE(eventually(stopShown, soon)) << text();
    // The application goes first: that breaks the connection the fetch is waiting on, so wait()
    // need not last as long as the slowed download.
    app->kill();
    download.wait();
  }
}

}  // namespace
}  // namespace vellastra::testing
