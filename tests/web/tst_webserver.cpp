/*
 * Drives the HTTP API of a program that switches eight outputs through real loopback connections,
 * and compares each answer with what the relay box, the settings store and the program's table
 * then hold. Every test builds its own WebFixture, so no session, login count or relay state
 * passes from one to the next. A test that needs special settings constructs it with false, fills
 * the store, then calls start() and reload() in that order, since the program and the server take
 * up the stored values there. The `_data` slots supply the rows, and event streams are checked
 * with waiting comparisons because their events arrive later than the call that caused them.
 */
#include "WebFixture.h"

#include "RemoteControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace std::string_literals;

namespace {

// Travels through the test data as an int column and is cast back in routeTable(). The last three
// ways still carry a good cookie, so the expected refusal can only come from the origin, the body
// or the path.
enum class Credentials { None, WrongPassword, Cookie, Basic, ForeignOrigin, MalformedBody, OutOfRange };

struct Route {
    const char* method;
    const char* path; // N stands for the output's number
    const char* body;
    int status; // with good credentials
    // False by default, so a newly added route is expected to answer 401 without credentials
    // unless it is marked otherwise.
    bool isPublic = false;
};

const QList<Route>& routes()
{
    // The two POST rows for outputs/N differ only in their body, and the PUT body needs exactly
    // ten slots, here one filled and nine null. The password is written with the UTF-8 bytes C3 B5
    // for õ, in an ordinary literal because a raw one would not read the escapes.
    static const QList<Route> list{
        {"GET", "/api/v1/outputs", "", 200},
        {"POST", "/api/v1/outputs/N", R"({"on": true})", 200},
        {"POST", "/api/v1/outputs/N", R"({"control": "manual"})", 200},
        {"POST", "/api/v1/all-off", "", 200},
        {"GET", "/api/v1/outputs/N/times", "", 200},
        {"PUT", "/api/v1/outputs/N/times",
         R"({"daily": true, "slots": [{"on": {"time": "07:00:00", "date": null}, "off": {"time": "08:00:00", "date": null}},
             null, null, null, null, null, null, null, null, null]})",
         200},
        {"GET", "/api/v1/status", "", 200},
        {"GET", "/api/v1/log?lines=5", "", 200},
        {"GET", "/api/v1/events", "", 200},
        {"POST", "/api/v1/logout", "", 204},
        {"POST", "/api/v1/login", "{\"password\": \"salas\xc3\xb5na\"}", 204, true},
        {"GET", "/", "", 200, true},
        {"GET", "/index.html", "", 200, true},
    };
    return list;
}

// Counts the login and logout POSTs too, so a foreign Origin is expected to be refused even on the
// public login.
bool changesState(const std::string& method) { return method != "GET"; }

// A body that does not parse, or that is an array, comes back as an empty object, so a wrong
// answer fails the later comparison instead of crashing the test.
QJsonValue json(const WebAnswer& a) { return QJsonDocument::fromJson(QByteArray::fromStdString(a.body)).object(); }
QJsonArray jsonArray(const WebAnswer& a) { return QJsonDocument::fromJson(QByteArray::fromStdString(a.body)).array(); }
// Gives an empty string when there is no "error" text, which is what the isEmpty() checks on
// refusals rely on.
QString errorOf(const WebAnswer& a) { return json(a).toObject().value("error").toString(); }

} // namespace

// Qt Test runs the private slots in the order declared here. A slot named like another plus
// `_data` is not run as a test itself: it fills the rows, and its partner then runs once for each.
class TestWebServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void routeTable_data();
    void routeTable();
    void switchByHand_data();
    void switchByHand();
    void control_data();
    void control();
    void malformedBodies_data();
    void malformedBodies();
    void allOff();
    void timesRoundTrip();
    void timesRefusedSlotChangesNothing();
    void logLines_data();
    void logLines();
    void loginLimit();
    void cookieAttributes();
    void basicWithAnyUser_data();
    void basicWithAnyUser();
    void noPasswordNoLogin();
    void eventsFollowEveryWriter_data();
    void eventsFollowEveryWriter();
    void strobeEventsCoalesced();
    void statusEvents();
    void reloadFollowsSettings();
    void stuckStreamIsDropped();
    void rawRequests_data();
    void rawRequests();
    void nonLoopbackRefused_data();
    void nonLoopbackRefused();
    void https();
    void newPasswordFromTheShell();
    void stopsWhileAHandlerWaits();
};

// Every route × every way of asking: only the login and the page go without credentials, a foreign
// Origin stops every state change, and every answer carries the cache and script rules.
void TestWebServer::routeTable_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("credentials");
    QTest::addColumn<int>("expected");
    const QList<std::pair<Credentials, const char*>> ways{{Credentials::None, "no credentials"},
                                                          {Credentials::WrongPassword, "wrong password"},
                                                          {Credentials::Cookie, "cookie"},
                                                          {Credentials::Basic, "basic"},
                                                          {Credentials::ForeignOrigin, "foreign origin"},
                                                          {Credentials::MalformedBody, "malformed body"},
                                                          {Credentials::OutOfRange, "N out of range"}};
    for (const Route& r : routes()) {
        const std::string path = r.path;
        // The capital N is found and replaced wherever it stands in the path, so no route may
        // contain one except as the output's number.
        const bool hasN = path.find('N') != std::string::npos;
        const bool hasBody = *r.body != '\0';
        for (const auto& [way, wayName] : ways) {
            // A route sent without a body has nothing to malform, and one without N has no number
            // to put out of range. Such rows would only repeat the cookie row with a wrong
            // expectation.
            if (way == Credentials::MalformedBody && !hasBody)
                continue;
            if (way == Credentials::OutOfRange && !hasN)
                continue;
            int expected = r.status;
            switch (way) {
            case Credentials::None:
            case Credentials::WrongPassword:
                // The login is public but still checks the password it is given; routeTable()
                // corrects the expectation for that one row.
                expected = r.isPublic ? r.status : 401;
                break;
            case Credentials::Cookie:
            case Credentials::Basic:
                break;
            case Credentials::ForeignOrigin:
                // With a foreign Origin, GET outputs keeps its 200, while logout goes from 204 to
                // 403 and the public login from 204 to 403.
                expected = changesState(r.method) ? 403 : r.status;
                break;
            case Credentials::MalformedBody:
                // Holds for the login as well: broken JSON is a 400 there, not a wrong password.
                expected = 400;
                break;
            case Credentials::OutOfRange:
                expected = 404;
                break;
            }
            // Row titles show output 3 in place of N, and " control" keeps the two POST rows of
            // the same path apart.
            QString shown = QString::fromLatin1(r.path);
            shown.replace('N', '3');
            if (QString(r.body).contains("control"))
                shown += " control";
            // 0 and 9 lie just outside the outputs 1 to 8, 12 has two digits and x is no number;
            // each becomes a row of its own. For example, "/api/v1/outputs/N/times" is asked as
            // "/api/v1/outputs/9/times".
            for (const QString& n :
                 way == Credentials::OutOfRange ? QStringList{"0", "9", "12", "x"} : QStringList{"3"}) {
                QString p = QString::fromLatin1(r.path);
                p.replace('N', n);
                // a path that is no route at all is no route with credentials either
                QTest::addRow("%s %s, %s%s", r.method, qPrintable(shown), wayName,
                              way == Credentials::OutOfRange ? qPrintable(" " + n) : "")
                    << QString(r.method) << p << QString::fromUtf8(r.body) << int(way) << expected;
            }
        }
    }
}

// Builds the request for one row, sends it to a fresh server, and checks the status first and then
// the rules that hold for every answer, refused or not.
void TestWebServer::routeTable()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, body);
    QFETCH(int, credentials);
    QFETCH(int, expected);
    WebFixture w;
    QVERIFY(w.server.listening());
    WebRequest r{method.toStdString(), path.toStdString(), body.toStdString(), {}};
    switch (Credentials(credentials)) {
    case Credentials::None:
        break;
    case Credentials::WrongPassword:
        // The login takes its password from the body, so there the wrong one must go into the body
        // as well, and the expected status drops from 204 to 401. The page stays at 200 even with
        // a wrong header.
        r.headers = WebFixture::basic("vale");
        if (r.path == "/api/v1/login")
            r.body = R"({"password": "vale"})";
        expected = r.path == "/api/v1/login" ? 401 : expected;
        break;
    case Credentials::Cookie:
    // A valid session, so that the 404 speaks about the path and cannot be mistaken for missing
    // credentials.
    case Credentials::OutOfRange:
        r.headers = w.cookie();
        break;
    case Credentials::Basic:
        r.headers = WebFixture::basic("salas\xc3\xb5na");
        break;
    case Credentials::ForeignOrigin:
        r.headers = w.cookie();
        // Added to a cookie that would otherwise be accepted, as a browser would send it from
        // another site's page.
        r.headers.emplace("Origin", "http://example.com");
        break;
    case Credentials::MalformedBody:
        r.headers = w.cookie();
        // Cut off in the middle of a value, so it fails as JSON for every route, whatever fields
        // that route expects.
        r.body = "{\"on\": tru";
        break;
    }
    const WebAnswer a = w.client.call(r);
    QVERIFY(a.reached);
    QCOMPARE(a.status, expected);
    // The s suffix makes the expected text a std::string, so both sides of the comparison have the
    // same type and are compared by content.
    QCOMPARE(a.header("Cache-Control"), "no-store"s);
    const std::string csp = a.header("Content-Security-Policy");
    // Looking for the bare word "unsafe" rules out 'unsafe-inline' and 'unsafe-eval' in one check.
    QVERIFY2(csp.find("default-src 'none'") != std::string::npos &&
                 csp.find("script-src 'self'") != std::string::npos &&
                 csp.find("style-src 'self'") != std::string::npos && csp.find("unsafe") == std::string::npos,
             csp.c_str());
    // Refusals have one form, a JSON object with a non-empty "error", even on routes that
    // otherwise answer with plain text, an event stream or the page.
    if (a.status >= 400) {
        QVERIFY2(!errorOf(a).isEmpty(), a.body.c_str());
        QCOMPARE(a.header("Content-Type"), "application/json; charset=utf-8"s);
    }
    if (a.status == 401)
        QVERIFY(a.header("Set-Cookie").empty());
    // nothing a refused request asked for was done
    if (a.status >= 400 && path.startsWith("/api/v1/outputs/") && method == "POST")
        QCOMPARE(w.f.box.relays(), std::uint8_t(0));
}

void TestWebServer::switchByHand_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<bool>("on");
    QTest::newRow("3 on") << 3 << true;
    QTest::newRow("8 on") << 8 << true;
    QTest::newRow("1 off") << 1 << false;
}

// As a click: the relay switches, the output leaves automatic control, and the state is in the store
// before the answer.
void TestWebServer::switchByHand()
{
    QFETCH(int, output);
    QFETCH(bool, on);
    WebFixture w(false);
    // Starts from the opposite of what will be asked, under automatic control and with times
    // defined. Both the new state and the change to manual are then real changes, not values that
    // were there already.
    w.f.storeOutput(Sections::Outputs, output, on ? "0" : "1");
    w.f.storeOutput(Sections::Control, output, "1");
    w.f.storeOutput(Sections::Defined, output, "1");
    w.f.start();
    w.server.reload();
    // Proves that start() brought the stored state to the relay, without which the check after the
    // request would show nothing.
    QCOMPARE(w.f.box.relay(output), !on);
    const WebAnswer a = w.client.post("/api/v1/outputs/" + std::to_string(output),
                                      on ? R"({"on": true})" : R"({"on": false})", w.cookie());
    QCOMPARE(a.status, 200);
    const QJsonObject o = json(a).toObject();
    QCOMPARE(o.value("number").toInt(), output);
    QCOMPARE(o.value("on").toBool(), on);
    QCOMPARE(o.value("control").toString(), QString("manual"));
    QCOMPARE(o.value("mode").toString(), QString("timer"));
    // The table is indexed by the output number itself, and the API gives the name without the
    // surrounding blanks the table may hold.
    QCOMPARE(o.value("name").toString(), w.f.program.table().KeyName[output].trimmed());
    QCOMPARE(w.f.box.relay(output), on);
    // Read without waiting: the answer has already arrived, so the new state must be stored by
    // now.
    QCOMPARE(w.f.store.value(Sections::Outputs, numberedKey(Sections::Outputs, output)), on ? "1" : "0");
}

// The control column is what must hold afterwards, so the 409 row expects "manual" although
// "automatic" was asked.
void TestWebServer::control_data()
{
    QTest::addColumn<bool>("hasTimes");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("control");
    QTest::newRow("automatic with times") << true << "automatic" << 200 << "automatic";
    QTest::newRow("automatic without times") << false << "automatic" << 409 << "manual";
    QTest::newRow("manual") << true << "manual" << 200 << "manual";
    QTest::newRow("manual without times") << false << "manual" << 200 << "manual";
}

void TestWebServer::control()
{
    QFETCH(bool, hasTimes);
    QFETCH(QString, wanted);
    QFETCH(int, status);
    QFETCH(QString, control);
    WebFixture w(false);
    // Key 1 is the on time of the first slot. Without times the output is stored as manual in both
    // rows, so "manual without times" checks that asking for the present state is accepted, not
    // that anything changes.
    if (hasTimes) {
        w.f.store.set(Sections::OnTimes, switchingKey(Keys::OnTime, 5, 1), "07:00:00");
        w.f.storeOutput(Sections::Defined, 5, "1");
    }
    // the opposite of what is asked, so that a change shows
    w.f.storeOutput(Sections::Control, 5, hasTimes && wanted == "manual" ? "1" : "0");
    w.f.start();
    w.server.reload();
    const WebAnswer a =
        w.client.post("/api/v1/outputs/5", QString(R"({"control": "%1"})").arg(wanted).toStdString(), w.cookie());
    QCOMPARE(a.status, status);
    // The refusal carries the program's own text, taken from the same function here so that the
    // wording can change in one place.
    if (status == 409)
        QCOMPARE(errorOf(a), Refusal::automaticNeedsTimesText());
    else
        QCOMPARE(json(a).toObject().value("control").toString(), control);
    // Checked for the refused row too, where the mode must still be 0.0. The table keeps its flags
    // as doubles.
    QCOMPARE(w.f.program.table().ControlMode[5], control == "automatic" ? 1.0 : 0.0);
    // the button stores the control modes
    if (status == 200)
        QCOMPARE(w.f.store.value(Sections::Control, numberedKey(Sections::Control, 5)),
                 control == "automatic" ? "1" : "0");
    // A request over HTTP must be answered over HTTP: the refusal may not also reach the program's
    // prompts.
    QVERIFY(w.f.prompts.shown.isEmpty());
}

void TestWebServer::malformedBodies_data()
{
    // The error column holds a fragment that the message must contain, not the whole message. An
    // empty object gets the same text as something that is no JSON, and one unknown field spoils a
    // body whose other field is good.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("not json") << "on=1"
                              << "Vigane JSON";
    QTest::newRow("array") << "[true]"
                           << "Vigane JSON";
    QTest::newRow("empty object") << "{}"
                                  << "Vigane JSON";
    QTest::newRow("unknown field") << R"({"state": true})"
                                   << "Tundmatu väli \"state\"";
    QTest::newRow("known and unknown") << R"({"on": true, "x": 1})"
                                       << "Tundmatu väli \"x\"";
    QTest::newRow("both") << R"({"on": true, "control": "manual"})"
                          << "mitte mõlemad";
    QTest::newRow("on as text") << R"({"on": "true"})"
                                << "\"on\" peab olema true või false";
    QTest::newRow("on as number") << R"({"on": 1})"
                                  << "\"on\" peab olema true või false";
    QTest::newRow("control unknown") << R"({"control": "auto"})"
                                     << "\"control\" peab olema";
}

void TestWebServer::malformedBodies()
{
    QFETCH(QString, body);
    QFETCH(QString, error);
    WebFixture w;
    const WebAnswer a = w.client.post("/api/v1/outputs/2", body.toStdString(), w.cookie());
    QCOMPARE(a.status, 400);
    QVERIFY2(errorOf(a).contains(error), qPrintable(errorOf(a)));
    // A body is refused as a whole: with {"on": true, "x": 1} the valid "on" must not have
    // switched anything, either in the box or in the table.
    QCOMPARE(w.f.box.relays(), std::uint8_t(0));
    QCOMPARE(w.f.program.table().OutputState[2], 0.0);
}

void TestWebServer::allOff()
{
    WebFixture w(false);
    // Relay n is bit n - 1 of relays(), so outputs 1, 4 and 7 set bits 0, 3 and 6, which gives
    // 0b01001001.
    for (int n : {1, 4, 7})
        w.f.storeOutput(Sections::Outputs, n, "1");
    w.f.store.set(Sections::Settings, Keys::MailEnabled, "1");
    w.f.start();
    w.server.reload();
    // Mail control and the relays must be on beforehand, or their being off at the end would prove
    // nothing.
    QVERIFY(w.f.program.mailControlOn());
    QCOMPARE(w.f.box.relays(), std::uint8_t(0b01001001));
    const WebAnswer a = w.client.post("/api/v1/all-off", "", w.cookie());
    QCOMPARE(a.status, 200);
    const QJsonArray list = jsonArray(a);
    QCOMPARE(list.size(), 8);
    // The answer lists the outputs in order of number, so output n is at index n - 1. All eight
    // must be stored as "0", the five that were off from the start included.
    for (int n = 1; n <= 8; ++n) {
        QCOMPARE(list[n - 1].toObject().value("number").toInt(), n);
        QCOMPARE(list[n - 1].toObject().value("on").toBool(), false);
        QCOMPARE(w.f.store.value(Sections::Outputs, numberedKey(Sections::Outputs, n)), "0");
    }
    QCOMPARE(w.f.box.relays(), std::uint8_t(0));
    // Switching everything off also ends mail control, so that a mail cannot switch an output on
    // again afterwards.
    QVERIFY(!w.f.program.mailControlOn());
}

// PUT what GET gave changes nothing, a mail's half slot included; a new slot is stored as the
// dialog stores it.
void TestWebServer::timesRoundTrip()
{
    WebFixture w(false);
    // Slot s keeps its time under key 2s - 1 and its date under 2s, so keys 1 and 2 are the first
    // slot. No off time is stored, which makes this a half slot.
    w.f.store.set(Sections::OnTimes, switchingKey(Keys::OnTime, 6, 1), "06:30:00");
    w.f.store.set(Sections::OnTimes, switchingKey(Keys::OnTime, 6, 2), "21.12.2003");
    w.f.storeOutput(Sections::Defined, 6, "1");
    w.f.start();
    w.server.reload();
    const auto cookie = w.cookie();
    const WebAnswer got = w.client.get("/api/v1/outputs/6/times", cookie);
    QCOMPARE(got.status, 200);
    const QJsonObject times = json(got).toObject();
    QCOMPARE(times.value("daily").toBool(), false);
    const QJsonArray slotList = times.value("slots").toArray();
    QCOMPARE(slotList.size(), 10);
    QCOMPARE(slotList[0].toObject().value("on").toObject().value("time").toString(), QString("06:30:00"));
    QCOMPARE(slotList[0].toObject().value("on").toObject().value("date").toString(), QString("21.12.2003"));
    QVERIFY(slotList[0].toObject().value("off").isNull());
    // An empty slot comes as an object whose "on" is an explicit null. A bare null slot would turn
    // into an empty object here, and its missing "on" is undefined, for which isNull() is false.
    QVERIFY(slotList[1].toObject().value("on").isNull());
    // A copy taken before the PUT, to compare the raw table entries with; the JSON alone would not
    // show a change in how they are held.
    const OutputTable before = w.f.program.table();
    // Sends back the very text that was received, so any form GET can produce must also be
    // accepted by PUT.
    const WebAnswer same = w.client.call({"PUT", "/api/v1/outputs/6/times", got.body, cookie});
    QVERIFY2(same.status == 200, same.body.c_str());
    QCOMPARE(json(same).toObject(), times);
    QCOMPARE(w.f.program.table().OnTimes[6], before.OnTimes[6]);
    QCOMPARE(w.f.program.table().OffTimes[6], before.OffTimes[6]);

    QJsonObject changed = times;
    QJsonArray changedSlots = slotList;
    // Index 3 is the fourth slot, so its time and date are expected under keys 7 and 8 of both the
    // on and the off times.
    changedSlots[3] = QJsonObject{{"on", QJsonObject{{"time", "18:00:00"}, {"date", "21.12.2003"}}},
                                  {"off", QJsonObject{{"time", "23:15:00"}, {"date", "22.12.2003"}}}};
    changed["slots"] = changedSlots;
    const WebAnswer put = w.client.call({"PUT", "/api/v1/outputs/6/times",
                                         QJsonDocument(changed).toJson(QJsonDocument::Compact).toStdString(), cookie});
    QCOMPARE(put.status, 200);
    QCOMPARE(json(put).toObject(), changed);
    QCOMPARE(w.f.store.value(Sections::OnTimes, switchingKey(Keys::OnTime, 6, 7)), "18:00:00");
    QCOMPARE(w.f.store.value(Sections::OnTimes, switchingKey(Keys::OnTime, 6, 8)), "21.12.2003");
    QCOMPARE(w.f.store.value(Sections::OffTimes, switchingKey(Keys::OffTime, 6, 7)), "23:15:00");
    QCOMPARE(w.f.store.value(Sections::OffTimes, switchingKey(Keys::OffTime, 6, 8)), "22.12.2003");
    // PUT replaces the whole list, so the first slot, sent again unchanged, must come through the
    // rewrite intact.
    QCOMPARE(w.f.store.value(Sections::OnTimes, switchingKey(Keys::OnTime, 6, 1)), "06:30:00");

    // deleting every slot ends automatic control, as the dialog's "Sobib" does
    w.f.program.autoToggle(6);
    // Automatic control has to be on before the slots are cleared, or the 0.0 expected afterwards
    // would hold without any work by the server.
    QCOMPARE(w.f.program.table().ControlMode[6], 1.0);
    // A default QJsonValue is null, and a null in place of a slot means an empty one. There must
    // be ten of them, as a shorter list is refused.
    QJsonObject none{{"daily", false},
                     {"slots", QJsonArray{QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(),
                                          QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()}}};
    const WebAnswer cleared = w.client.call(
        {"PUT", "/api/v1/outputs/6/times", QJsonDocument(none).toJson(QJsonDocument::Compact).toStdString(), cookie});
    QCOMPARE(cleared.status, 200);
    QCOMPARE(w.f.program.table().TimesDefined[6], 0.0);
    QCOMPARE(w.f.program.table().ControlMode[6], 0.0);
    // A cleared time is stored as "0"; the key is not removed.
    QCOMPARE(w.f.store.value(Sections::OnTimes, switchingKey(Keys::OnTime, 6, 1)), "0");
}

// A slot that would never switch (a past date, not daily) is refused before any slot is written.
void TestWebServer::timesRefusedSlotChangesNothing()
{
    WebFixture w;
    const auto cookie = w.cookie();
    // Only the second slot is at fault, and the first is valid. A server that wrote each slot as
    // soon as it had checked it would leave the first one behind.
    const std::string body =
        R"({"daily": false, "slots": [{"on": {"time": "07:00:00", "date": "21.12.2003"}, "off": {"time": "08:00:00", "date": "21.12.2003"}},
            {"on": {"time": "07:00:00", "date": "20.12.2003"}, "off": {"time": "08:00:00", "date": "20.12.2003"}},
            null, null, null, null, null, null, null, null]})";
    const OutputTable before = w.f.program.table();
    const WebAnswer a = w.client.call({"PUT", "/api/v1/outputs/2/times", body, cookie});
    QCOMPARE(a.status, 409);
    // The message counts slots from 1, so the slot at index 1 is "Aeg 2". That it names the second
    // also shows that the first, dated one day later, was accepted.
    QVERIFY2(errorOf(a).startsWith("Aeg 2: ") && errorOf(a).contains("ei lülitu kunagi"), qPrintable(errorOf(a)));
    QCOMPARE(w.f.program.table().OnTimes[2], before.OnTimes[2]);
    // The key may be absent or hold the "0" of an empty slot; what it must not hold is the
    // 07:00:00 of the valid first slot.
    QVERIFY(!w.f.store.has(Sections::OnTimes, switchingKey(Keys::OnTime, 2, 1)) ||
            w.f.store.value(Sections::OnTimes, switchingKey(Keys::OnTime, 2, 1)) == "0");
    // These fail by form and get 400, unlike the well-formed slot above that gets 409: no slots at
    // all, "daily" as a number, one slot in place of ten, and a time without seconds.
    for (const char* bad :
         {R"({"daily": false})", R"({"daily": 1, "slots": []})", R"({"daily": false, "slots": [null]})",
          R"({"daily": false, "slots": [{"on": {"time": "7:00"}, "off": {"time": "08:00:00"}},
                                null, null, null, null, null, null, null, null, null]})"}) {
        const WebAnswer b = w.client.call({"PUT", "/api/v1/outputs/2/times", bad, cookie});
        QCOMPARE(b.status, 400);
        QVERIFY(!errorOf(b).isEmpty());
    }
}

void TestWebServer::logLines_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("last 2") << "?lines=2" << 200 << QStringList{"rida 2999", "rida 3000 õ"};
    QTest::newRow("one") << "?lines=1" << 200 << QStringList{"rida 3000 õ"};
    QTest::newRow("zero") << "?lines=0" << 400 << QStringList{};
    QTest::newRow("not a number") << "?lines=kaks" << 400 << QStringList{};
    // Zero, text and 10001 are refused with 400; the count is not quietly brought into range.
    // Their lines column stays unused.
    QTest::newRow("too many") << "?lines=10001" << 400 << QStringList{};
}

void TestWebServer::logLines()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QStringList, lines);
    WebFixture w;
    QFile log(w.logPath);
    // Opening for writing only empties the file, so whatever the program has logged so far cannot
    // shift the last lines.
    QVERIFY(log.open(QIODevice::WriteOnly));
    for (int i = 1; i < 3000; ++i)
        log.write(QStringLiteral("rida %1\r\n").arg(i).toLatin1());
    log.write("rida 3000 \xf5\r\n"); // õ in the log's code page
    log.close();
    const WebAnswer a = w.client.get("/api/v1/log" + query.toStdString(), w.cookie());
    QCOMPARE(a.status, status);
    if (status == 200) {
        QCOMPARE(a.header("Content-Type"), "text/plain; charset=utf-8"s);
        // The file's CR LF arrives as a bare LF and the byte F5 as UTF-8. For lines=2 the whole
        // answer is "rida 2999", LF, "rida 3000 õ", LF, the last line being closed too.
        QCOMPARE(a.text(), lines.join('\n') + '\n');
    }
}

// Five wrong passwords from one address within a minute: the next try, the right one too, gets 429.
void TestWebServer::loginLimit()
{
    WebFixture w;
    for (int i = 0; i < 5; ++i)
        QCOMPARE(w.client.post("/api/v1/login", R"({"password": "vale"})").status, 401);
    const WebAnswer limited = w.client.post("/api/v1/login", "{\"password\": \"salas\xc3\xb5na\"}");
    QCOMPARE(limited.status, 429);
    QVERIFY(limited.header("Set-Cookie").empty());
    QVERIFY(errorOf(limited).contains("minuti"));
    // Basic credentials fall under the same limit as the login, or a script could go on trying
    // passwords that way.
    QCOMPARE(w.client.get("/api/v1/outputs", WebFixture::basic("salas\xc3\xb5na")).status, 429);
}

void TestWebServer::cookieAttributes()
{
    WebFixture w;
    const WebAnswer a = w.client.post("/api/v1/login", "{\"password\": \"salas\xc3\xb5na\"}");
    QCOMPARE(a.status, 204);
    const QString cookie = QString::fromStdString(a.header("Set-Cookie"));
    const QStringList parts = cookie.split("; ");
    // The value is 32 hexadecimal digits after the name. parts.value(0) gives an empty text when
    // the header is missing, so the match fails instead of reading past the list.
    QVERIFY2(QRegularExpression("^sorvik_session=[0-9a-f]{32}$").match(parts.value(0)).hasMatch(), qPrintable(cookie));
    // Max-Age is in seconds: 30 × 24 × 3600 = 2592000, which is thirty days.
    for (const char* attribute : {"HttpOnly", "SameSite=Strict", "Path=/", "Max-Age=2592000"})
        QVERIFY2(parts.contains(attribute), qPrintable(cookie));
    QVERIFY(!parts.contains("Secure")); // plain HTTP on loopback
    // a second login is another session
    const WebAnswer b = w.client.post("/api/v1/login", "{\"password\": \"salas\xc3\xb5na\"}");
    // Compares just the name and value: "sorvik_session=" has 15 characters and the digits 32,
    // together 47.
    QVERIFY(b.header("Set-Cookie").substr(0, 47) != a.header("Set-Cookie").substr(0, 47));
    // logged out, the cookie opens nothing
    const httplib::Headers session{{"Cookie", parts[0].toStdString()}};
    // Shows that the cookie worked before the logout, so the 401 after it is the logout's doing.
    // The attributes are left out, as a browser sends back name and value alone.
    QCOMPARE(w.client.get("/api/v1/outputs", session).status, 200);
    QCOMPARE(w.client.post("/api/v1/logout", "", session).status, 204);
    QCOMPARE(w.client.get("/api/v1/outputs", session).status, 401);
}

void TestWebServer::basicWithAnyUser_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::newRow("any user") << "skript"
                              << "salasõna" << 200;
    QTest::newRow("empty user") << ""
                                << "salasõna" << 200;
    // The first colon ends the user's name and everything after it is the password, so
    // "a:salasõna:" gives the password "salasõna:", which is wrong.
    QTest::newRow("colon in password") << "a"
                                       << "salasõna:" << 401;
    QTest::newRow("password as user") << "salasõna"
                                      << "" << 401;
}

void TestWebServer::basicWithAnyUser()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, status);
    WebFixture w;
    const httplib::Headers h{{"Authorization", "Basic " + (user + ":" + password).toUtf8().toBase64().toStdString()}};
    // the second time from the cache of verified headers, with the same answer
    for (int i = 0; i < 2; ++i) {
        const WebAnswer a = w.client.get("/api/v1/outputs", h);
        QCOMPARE(a.status, status);
        // A 401 must name the Basic scheme, so that clients know how to ask again. rfind with
        // position 0 looks only at the start of the text, so 0 means that it begins with "Basic".
        if (status == 401)
            QCOMPARE(a.header("WWW-Authenticate").rfind("Basic", 0), 0u);
        else
            QCOMPARE(jsonArray(a).size(), 8);
    }
}

void TestWebServer::noPasswordNoLogin()
{
    WebFixture w(false);
    w.f.store.set(Sections::Web, WebKeys::PasswordHash, "");
    w.f.start();
    // The server still starts and listens in this state; it is the logins that are refused, with a
    // message naming the command that sets a password.
    QVERIFY(w.server.reload());
    const WebAnswer a = w.client.post("/api/v1/login", R"({"password": ""})");
    QCOMPARE(a.status, 401);
    QVERIFY(errorOf(a).contains("--web-password"));
    QCOMPARE(w.client.get("/api/v1/outputs", WebFixture::basic("")).status, 401);
}

void TestWebServer::eventsFollowEveryWriter_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("shell") << "shell";
    QTest::newRow("mail") << "mail";
    QTest::newRow("schedule") << "schedule";
    QTest::newRow("api") << "api";
}

// Whatever switches output 5, the event stream says so.
void TestWebServer::eventsFollowEveryWriter()
{
    QFETCH(QString, writer);
    WebFixture w(false);
    // on at 12:00:02 every day, under automatic control
    w.f.store.set(Sections::OnTimes, switchingKey(Keys::OnTime, 5, 1), "12:00:02");
    // Slots use keys 1 to 20, and key 21 holds the daily flag. It lets the time switch without a
    // date.
    w.f.store.set(Sections::OnTimes, switchingKey(Keys::OnTime, 5, 21), "1");
    w.f.storeOutput(Sections::Defined, 5, "1");
    // The schedule acts only on outputs under automatic control. For the other writers it stays
    // off, so that output 5 can be switched by them alone.
    w.f.storeOutput(Sections::Control, 5, writer == "schedule" ? "1" : "0");
    w.f.start();
    w.server.reload();
    const auto cookie = w.cookie();
    EventStream stream(w.client, cookie);
    // A new stream begins with one event for each of the eight outputs and one for the status.
    // Waiting for all of them first means that the ninth output event must be the switching below.
    QTRY_COMPARE(stream.events("output").size(), 8);
    QTRY_COMPARE(stream.events("status").size(), 1);
    QVERIFY(stream.events("output")[4].contains(R"("on":false)"));
    QCOMPARE(stream.status(), 200);
    if (writer == "shell") {
        RemoteControl remote(w.f.program, {});
        remote.execute({{RemoteCommand::Kind::On, 5}});
    } else if (writer == "mail") {
        w.f.program.switchNow(5, true);
    } else if (writer == "schedule") {
        // The fixture's clock is moved by hand: 2500 ms carry it past 12:00:02 without any real
        // waiting.
        w.f.clock.advance(2500);
    } else {
        QCOMPARE(w.client.post("/api/v1/outputs/5", R"({"on": true})", cookie).status, 200);
    }
    // The relay is read at once, since each writer has finished by now; the event has to cross to
    // the server's thread and the client, so it is waited for.
    QCOMPARE(w.f.box.relay(5), true);
    QTRY_COMPARE(stream.events("output").size(), 9);
    const QJsonObject o = QJsonDocument::fromJson(stream.events("output").last().toUtf8()).object();
    QCOMPARE(o.value("number").toInt(), 5);
    QCOMPARE(o.value("on").toBool(), true);
    QCOMPARE(o.value("control").toString(), writer == "schedule" ? "automatic" : "manual");
}

void TestWebServer::strobeEventsCoalesced()
{
    WebFixture w(false);
    w.f.storeOutput(Sections::Mode, 4, "1");
    w.f.start();
    w.server.reload();
    EventStream stream(w.client, w.cookie());
    QTRY_COMPARE(stream.events("output").size(), 8);
    // Counts the changes inside the program, to be held against the number of events that reach
    // the client.
    int flips = 0;
    QObject::connect(&w.f.program, &Program::outputStateChanged, &w.f.program, [&] { ++flips; });
    // 205 steps of 10 ms move the clock by 2.05 s, and the 1000 ms further down bring it to about
    // three seconds. Handling events after each step lets queued work run between the flips.
    for (int i = 0; i < 205; ++i) {
        w.f.clock.advance(10);
        QCoreApplication::processEvents();
    }
    w.f.program.setOutputMode(4, false);
    QVERIFY(!w.f.program.applyTimes(4, {"Väljund 4", "100", "100"}));
    w.f.clock.advance(1000);
    // Without enough flips there would be nothing to merge, and the upper bound on events below
    // would hold for no reason.
    QVERIFY2(flips >= 10, qPrintable(QString::number(flips)));
    // the real state is the last word
    const bool on = isSet(w.f.program.table().OutputState[4]);
    // Merging may drop states on the way but not the final one, or the page would go on showing a
    // wrong state. Output 4 is the only one changing, so the last output event is its own.
    QTRY_VERIFY(stream.events("output").last().contains(on ? R"("on":true)" : R"("on":false)"));
    // Gives late events time to arrive, so that a surplus would be counted.
    QTest::qWait(200);
    // The bound allows the opening event plus seven: three seconds at two a second, with both ends
    // counted (0, 0.5, up to 3.0).
    int fours = 0;
    for (const QString& e : stream.events("output"))
        fours += e.contains(R"("number":4)") ? 1 : 0;
    // the first event, then at most two a second over three seconds
    QVERIFY2(fours >= 3 && fours <= 1 + 7, qPrintable(QString::number(fours)));
}

// The link and mail control reach the stream as "status" events.
void TestWebServer::statusEvents()
{
    WebFixture w;
    EventStream stream(w.client, w.cookie());
    QTRY_COMPARE(stream.events("status").size(), 1);
    QVERIFY(stream.events("status")[0].contains(R"("mailControl":false)"));
    w.f.program.setMailControl(true);
    // Exactly one more event: switching mail control must not send the status twice.
    QTRY_COMPARE(stream.events("status").size(), 2);
    const QJsonObject status = QJsonDocument::fromJson(stream.events("status")[1].toUtf8()).object();
    QCOMPARE(status.value("mailControl").toBool(), true);
    QCOMPARE(status.value("port").toObject().value("working").toBool(), true);
    QCOMPARE(status.value("version").toString(), QString(SORVIK_VERSION));
    // the box goes away: frames fail
    w.f.box.unplug();
    // Unplugging alone is not noticed here; switching an output makes the program send a frame,
    // and its failure changes the link's state.
    w.f.program.manualToggle(1);
    // At least three, not exactly, because failing frames may change the status more than once.
    // What counts is that the last event says the link is down.
    QTRY_VERIFY(stream.events("status").size() >= 3);
    QVERIFY(stream.events("status").last().contains(R"("working":false)"));
}

// What the settings dialog saves takes effect at reload(): another port, off, a new password.
void TestWebServer::reloadFollowsSettings()
{
    WebFixture w;
    const auto basic = WebFixture::basic("salas\xc3\xb5na");
    QCOMPARE(w.client.get("/api/v1/outputs", basic).status, 200);
    const int port = WebFixture::freePort();
    // Only the store is written; the server stays on its old port until reload() reads the
    // settings.
    w.f.store.set(Sections::Web, WebKeys::Port, QString::number(port));
    QVERIFY(w.server.reload());
    // The old port must be given up, not kept open beside the new one.
    QVERIFY(!w.client.get("/api/v1/outputs", basic).reached);
    const WebClient moved(port);
    QCOMPARE(moved.get("/api/v1/outputs", basic).status, 200);
    // Logs in on the new port with the old password, so that there is a live session for the
    // password change to end. Cutting at the first semicolon keeps name and value without the
    // attributes.
    const auto session = [&] {
        const WebAnswer a = moved.post("/api/v1/login", "{\"password\": \"salas\xc3\xb5na\"}");
        const std::string set = a.header("Set-Cookie");
        return httplib::Headers{{"Cookie", set.substr(0, set.find(';'))}};
    }();
    // a new password alone: the same server, the old sessions gone
    w.f.store.set(Sections::Web, WebKeys::PasswordHash, PasswordHash::make("teine"));
    QVERIFY(w.server.reload());
    QCOMPARE(moved.get("/api/v1/outputs", session).status, 401);
    QCOMPARE(moved.get("/api/v1/outputs", WebFixture::basic("teine")).status, 200);
    w.f.store.set(Sections::Web, WebKeys::Enabled, "0");
    // False here means that the server is not listening. Being turned off gives the same result as
    // a refused address does in nonLoopbackRefused().
    QVERIFY(!w.server.reload());
    QVERIFY(!w.server.listening());
    QVERIFY(!moved.get("/api/v1/outputs", basic).reached);
}

// A client that reads nothing is dropped once its queue is full; the Qt thread goes on meanwhile.
void TestWebServer::stuckStreamIsDropped()
{
    WebFixture w;
    const auto cookie = w.cookie();
    // A plain socket, because EventStream would keep reading and the server's queue would never
    // fill.
    QTcpSocket stuck;
    stuck.connectToHost(QHostAddress::LocalHost, quint16(w.port));
    QVERIFY(stuck.waitForConnected(5000));
    // a small receive buffer that is never read: the server's writes stop at once
    stuck.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    // Without this limit Qt would go on taking data from the system into its own memory whenever
    // events are processed, and the server would not notice that nobody reads.
    stuck.setReadBufferSize(4096);
    // The cookie is written into the request by hand. "sorvik_session" has 14 characters, so
    // stepping back 14 from the first equals sign gives the start of the name.
    stuck.write(QByteArray("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ") +
                QByteArray::fromStdString(cookie.begin()->second.substr(cookie.begin()->second.find('=') - 14)) +
                "\r\n\r\n");
    QVERIFY(stuck.waitForBytesWritten(5000));
    // The stream must be registered before the flood begins: the loop below ends as soon as there
    // are no event clients, and would otherwise not run at all.
    QTRY_COMPARE(w.server.eventClients(), std::size_t(1));
    // names change often: each an event of about 100 bytes, far more than the socket buffers hold
    for (int i = 0; i < 50000 && w.server.eventClients() > 0; ++i) {
        // A different name each time makes every call a real change. The 50000 rounds of about 100
        // bytes are a ceiling of some 5 MB; the loop stops as soon as the client is dropped.
        w.f.program.applyTimes(1, {QStringLiteral("N%1").arg(i), "500", "500"});
        QCoreApplication::processEvents();
    }
    QCOMPARE(w.server.eventClients(), std::size_t(0));
    // a fresh client still gets the state
    EventStream fresh(w.client, cookie);
    QTRY_COMPARE(fresh.events("output").size(), 8);
}

// Requests as browsers and curl really send them, on a plain socket.
void TestWebServer::rawRequests_data()
{
    // COOKIE in a request is a placeholder that rawRequests() fills with a valid session, since
    // each row gets a new server. The expected column is a piece of the answer, not all of it.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("allOffRan");
    // every browser asks for compression, EventSource included
    QTest::newRow("event stream asked with compression")
        << QByteArray("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
                      "Accept-Encoding: gzip, deflate, br\r\nCookie: COOKIE\r\n\r\n")
        << QByteArray("event: output") << false;
    // curl -X POST without -d sends no length
    QTest::newRow("POST without a length")
        << QByteArray("POST /api/v1/all-off HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: COOKIE\r\n\r\n")
        << QByteArray("HTTP/1.1 411") << false;
    // The same request with an explicit length of 0 is complete and runs, unlike the one without a
    // length, which gets 411 (Length Required) and must switch nothing.
    QTest::newRow("POST with length 0")
        << QByteArray("POST /api/v1/all-off HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nCookie: COOKIE\r\n\r\n")
        << QByteArray("HTTP/1.1 200") << true;
}

void TestWebServer::rawRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    QFETCH(bool, allOffRan);
    WebFixture w;
    // Output 3 is on beforehand, so its relay tells afterwards whether all-off ran.
    w.f.program.switchByHand(3, true);
    const auto cookie = w.cookie();
    request.replace("COOKIE",
                    QByteArray::fromStdString(cookie.begin()->second.substr(cookie.begin()->second.find('=') - 14)));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(w.port));
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    // The condition below is tried again and again and each try appends what has arrived, so an
    // answer split over several reads is still found.
    QByteArray got;
    // well inside the server's 10 s read time-out, which would otherwise answer in the end
    QTRY_VERIFY2_WITH_TIMEOUT((got += socket.readAll()).contains(expected), got.constData(), 3000);
    // Lower case first, because header names may come in either. The server may not compress even
    // when the client offers it: a compressor would hold back events until it had enough data.
    QVERIFY2(!got.toLower().contains("content-encoding"), got.constData());
    // If all-off ran the relay is off, otherwise it is still on.
    QCOMPARE(w.f.box.relay(3), !allOffRan);
}

// Without HTTPS the server may listen only on the machine itself, or the password would cross the
// network in the clear. The last row shows that a certificate lifts this limit.
void TestWebServer::nonLoopbackRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("listens");
    QTest::newRow("any address, plain") << "0.0.0.0" << false << false;
    QTest::newRow("lan address, plain") << "192.168.1.20" << false << false;
    QTest::newRow("any ipv6, plain") << "::" << false << false;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << false << true;
    QTest::newRow("localhost") << "localhost" << false << true;
    QTest::newRow("any address, https") << "0.0.0.0" << true << true;
}

void TestWebServer::nonLoopbackRefused()
{
    QFETCH(QString, address);
    QFETCH(bool, https);
    QFETCH(bool, listens);
    WebFixture w(false);
    w.f.store.set(Sections::Web, WebKeys::Address, address);
    if (https) {
        // Makes a throwaway self-signed certificate, so these rows need the openssl program on the
        // path. The key is left without a passphrase (-nodes), as nobody is there to type one.
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                  "-days", "2", "-subj", "/CN=localhost", "-keyout", w.dir.filePath("key.pem"), "-out",
                                  w.dir.filePath("cert.pem")});
        QVERIFY(openssl.waitForFinished(20000) && openssl.exitCode() == 0);
        w.f.store.set(Sections::Web, WebKeys::CertFile, w.dir.filePath("cert.pem"));
        w.f.store.set(Sections::Web, WebKeys::KeyFile, w.dir.filePath("key.pem"));
    }
    w.f.start();
    // Connected before reload(), because the problem is reported during that call and a later spy
    // would miss it.
    QSignalSpy problems(&w.server, &WebServer::problem);
    QCOMPARE(w.server.reload(), listens);
    QCOMPARE(w.server.listening(), listens);
    // A refusal is reported exactly once, and a successful start not at all.
    QCOMPARE(problems.size(), listens ? 0 : 1);
    if (!listens) {
        // The message must name the address that was refused and the way out, HTTPS, since it is
        // all the user gets to see.
        const QString text = problems[0][0].toString();
        QVERIFY2(text.contains(address) && text.contains("HTTPS"), qPrintable(text));
        QVERIFY(!w.client.get("/").reached);
    }
}

void TestWebServer::https()
{
    WebFixture w(false);
    QProcess openssl;
    // The address is also given as subjectAltName, because a client that connects by IP address
    // checks that entry of the certificate.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                              "-keyout", w.dir.filePath("key.pem"), "-out", w.dir.filePath("cert.pem")});
    QVERIFY(openssl.waitForFinished(20000) && openssl.exitCode() == 0);
    w.f.store.set(Sections::Web, WebKeys::CertFile, w.dir.filePath("cert.pem"));
    w.f.store.set(Sections::Web, WebKeys::KeyFile, w.dir.filePath("key.pem"));
    w.f.start();
    QVERIFY(w.server.reload());
    // The self-signed certificate is handed to the client as the one to trust, as no authority
    // vouches for it.
    const WebClient secure(w.port, w.dir.filePath("cert.pem").toStdString());
    const WebAnswer login = secure.post("/api/v1/login", "{\"password\": \"salas\xc3\xb5na\"}");
    QCOMPARE(login.status, 204);
    const QStringList parts = QString::fromStdString(login.header("Set-Cookie")).split("; ");
    // Over HTTPS the cookie gains Secure, which cookieAttributes() expects to be missing over
    // plain HTTP: a browser would then not send it unencrypted.
    QVERIFY2(parts.contains("Secure") && parts.contains("HttpOnly"), qPrintable(parts.join("; ")));
    const WebAnswer outputs = secure.get("/api/v1/outputs", {{"Cookie", parts[0].toStdString()}});
    QCOMPARE(outputs.status, 200);
    QCOMPARE(outputs.header("Cache-Control"), "no-store"s);
    // plain HTTP gets no answer from the HTTPS port
    QVERIFY(!w.client.get("/api/v1/outputs", WebFixture::basic("salas\xc3\xb5na")).reached ||
            w.client.get("/api/v1/outputs", WebFixture::basic("salas\xc3\xb5na")).status != 200);
}

// The shell's hash: in use at once, stored, and the sessions of the old password end.
void TestWebServer::newPasswordFromTheShell()
{
    WebFixture w;
    const auto oldSession = w.cookie();
    RemoteControl remote(w.f.program, {});
    // The shell's command reaches the server through this callback, which takes the hash and
    // reports whether it was accepted. RemoteControl gets no other link to the server here.
    remote.setWebPassword([&w](const QString& hash) { return w.server.setPasswordHash(hash); });
    RemoteCommand c{RemoteCommand::Kind::WebPassword, 0};
    // The hash is made before the command is built, so the password itself is not part of it.
    c.hash = PasswordHash::make("uus parool");
    const RemoteReply reply = remote.execute({c});
    QCOMPARE(reply.exitCode, 0);
    QVERIFY(reply.out.contains("Veebiparool on muudetud"));
    // Stored as well as in use, so the new password also holds after the next reload().
    QCOMPARE(w.f.store.value(Sections::Web, WebKeys::PasswordHash), c.hash);
    QCOMPARE(w.client.get("/api/v1/outputs", oldSession).status, 401);
    QCOMPARE(w.client.get("/api/v1/outputs", WebFixture::basic("salas\xc3\xb5na")).status, 401);
    QCOMPARE(w.client.get("/api/v1/outputs", WebFixture::basic("uus parool")).status, 200);
    // a text that is no hash is refused and changes nothing
    c.hash = "uus parool";
    // The field now holds a plain password where a hash is expected. Taking it would store the
    // password readably and lock everyone out.
    const RemoteReply bad = remote.execute({c});
    QCOMPARE(bad.exitCode, 1);
    QVERIFY(!bad.err.isEmpty());
    QCOMPARE(w.client.get("/api/v1/outputs", WebFixture::basic("uus parool")).status, 200);
}

// A handler waits for the Qt thread, which stops the server instead of answering: neither waits for the
// other, and the client gets its answer or a closed connection.
void TestWebServer::stopsWhileAHandlerWaits()
{
    WebFixture w;
    const auto basic = WebFixture::basic("salas\xc3\xb5na");
    w.client.get("/api/v1/outputs", basic); // the header known
    // -1 means that the request has not ended, 0 that the connection closed without an answer;
    // anything else is the HTTP status. It is atomic because the request's thread writes it.
    std::atomic<int> status = -1;
    std::thread request([&] {
        // This thread uses a connection of its own and blocks in Get(), leaving the test's thread
        // free to play the Qt thread that is busy.
        auto c = w.client.client();
        const auto res = c->Get("/api/v1/outputs", basic);
        status = res ? res->status : 0;
    });
    // the request waits on the Qt thread, which this test holds until the server's thread posted it
    QThread::msleep(300);
    // The sleep above runs no event loop, unlike QTest::qWait(), so the handler's posted call
    // stays waiting when stop() is called. That is the very case under test.
    QElapsedTimer stopping;
    stopping.start();
    w.server.stop();
    // Far below any request time-out, so a stop() that waited for the handler to give up would
    // show here.
    QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
    request.join();
    // 503 is the answer of a server that is stopping and 0 a closed connection. A 200 would mean
    // that the request was served after all and the case was not reached.
    QVERIFY2(status == 503 || status == 0, qPrintable(QString::number(status)));
    QVERIFY(!w.server.listening());
}

// Runs with a QCoreApplication, so no display is needed, while sockets, timers and queued calls
// still have an event loop. The moc file is included below because the Q_OBJECT class is defined
// in a source file, not a header.
QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_webserver.moc"
