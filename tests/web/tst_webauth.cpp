/*
 * Tests PasswordHash, WebAuth and WebSettings by direct calls, with no server between. Qt Test
 * runs each function ending in _data first and then its test once for each row, so the rows hold
 * the cases and the test bodies hold the rules. Most WebAuth tests take their time from m_now
 * through now(), which lets them pass minutes or weeks without waiting. The burst test uses a
 * default-made WebAuth and real threads instead, because it is about simultaneous calls and not
 * about time.
 */
#include "MemoryStore.h"
#include "PasswordHash.h"
#include "StoreKeys.h"
#include "WebAuth.h"
#include "WebSettings.h"

#include <QTest>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// The password's hash, the sessions and the login limit on a clock the test moves, and the "Veeb"
// settings with their loopback rule.
class TestWebAuth : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hashMatchesOnlyItsPassword_data();
    void hashMatchesOnlyItsPassword();
    void malformedHashMatchesNothing_data();
    void malformedHashMatchesNothing();
    void limitPerAddress_data();
    void limitPerAddress();
    void guessesAtOnceCountTogether();
    void sessionIdleExpiry_data();
    void sessionIdleExpiry();
    void newPasswordEndsSessions();
    void settingsRefusal_data();
    void settingsRefusal();
    void settingsRoundTrip();

private:
    // One test object serves all rows and nothing sets this back, so later rows start at a later
    // time; the tests therefore only add to it.
    std::chrono::steady_clock::time_point m_now{};
    WebAuth::Now now()
    {
        // Reads the member at each call, so a WebAuth already made sees every later step of m_now.
        return [this] { return m_now; };
    }
};

void TestWebAuth::hashMatchesOnlyItsPassword_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("tried");
    QTest::addColumn<bool>("matches");
    QTest::newRow("same") << QByteArray("salasõna") << QByteArray("salasõna") << true;
    // Differs from the password in one letter, õ against o, so no folding of accents may happen
    // before hashing.
    QTest::newRow("other") << QByteArray("salasõna") << QByteArray("salasona") << false;
    QTest::newRow("prefix") << QByteArray("salasõna") << QByteArray("salas") << false;
    QTest::newRow("trailing blank") << QByteArray("salasõna") << QByteArray("salasõna ") << false;
    QTest::newRow("empty tried") << QByteArray("pikk parool") << QByteArray() << false;
}

void TestWebAuth::hashMatchesOnlyItsPassword()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, tried);
    QFETCH(bool, matches);
    const QString hash = PasswordHash::make(password);
    // The stored form is scheme$iterations$salt$hash; base64 has no "$", so splitting is
    // unambiguous.
    const QStringList parts = hash.split('$');
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts[0], QString("pbkdf2-sha256"));
    QVERIFY(parts[1].toInt() >= 100000);
    // The salt is 16 bytes once decoded.
    QCOMPARE(QByteArray::fromBase64(parts[2].toLatin1()).size(), 16);
    QVERIFY(!hash.contains(QString::fromUtf8(password)));
    QCOMPARE(PasswordHash::matches(hash, tried), matches);
    // salted: the same password twice is two hashes
    QVERIFY(PasswordHash::make(password) != hash);
}

void TestWebAuth::malformedHashMatchesNothing_data()
{
    QTest::addColumn<QString>("hash");
    // The test tries the real password "a" on every row, so a check that overlooked the damaged
    // part could let it in.
    const QString good = PasswordHash::make("a");
    const QStringList p = good.split('$');
    QTest::newRow("empty") << QString();
    QTest::newRow("the password itself") << QString("a");
    QTest::newRow("other scheme") << QString("pbkdf2-sha1$%1$%2$%3").arg(p[1], p[2], p[3]);
    QTest::newRow("few iterations") << QString("pbkdf2-sha256$1000$%1$%2").arg(p[2], p[3]);
    // Still fits a 32-bit int, so it is an upper bound on the count that must refuse it, not a
    // failed conversion. Without such a bound one login would compute for a very long time.
    QTest::newRow("endless iterations") << QString("pbkdf2-sha256$2000000000$%1$%2").arg(p[2], p[3]);
    // "AAAA" is valid base64 but decodes to only 3 bytes.
    QTest::newRow("short hash") << QString("pbkdf2-sha256$%1$%2$AAAA").arg(p[1], p[2]);
    // Qt's fromBase64 skips foreign characters by default, so a lenient decoder would take this
    // for the good hash.
    QTest::newRow("bad base64") << QString("pbkdf2-sha256$%1$%2$%3!").arg(p[1], p[2], p[3]);
    QTest::newRow("extra part") << good + "$x";
}

void TestWebAuth::malformedHashMatchesNothing()
{
    QFETCH(QString, hash);
    QVERIFY(!PasswordHash::wellFormed(hash));
    QVERIFY(!PasswordHash::matches(hash, "a"));
}

void TestWebAuth::limitPerAddress_data()
{
    QTest::addColumn<int>("wrong");
    QTest::addColumn<int>("spacingSeconds");
    QTest::addColumn<bool>("limited");
    QTest::newRow("four in a minute") << 4 << 10 << false;
    QTest::newRow("five in a minute") << 5 << 10 << true;
    // The failures fall at 0, 16, 32, 48 and 64 s. When the right password follows at 64 s the
    // first is more than a minute old, leaving four that count. With a spacing of 10 s the fifth
    // comes at 40 s and all five count.
    QTest::newRow("five, spread over more than a minute") << 5 << 16 << false;
    QTest::newRow("ten quickly") << 10 << 0 << true;
}

void TestWebAuth::limitPerAddress()
{
    QFETCH(int, wrong);
    QFETCH(int, spacingSeconds);
    QFETCH(bool, limited);
    WebAuth auth(now());
    auth.setPasswordHash(PasswordHash::make("hea"));
    for (int i = 0; i < wrong; ++i) {
        // The clock moves between attempts only, so the checks below happen at the moment of the
        // last failure.
        if (i)
            m_now += std::chrono::seconds(spacingSeconds);
        // In the row of ten, later attempts may be Limited instead of Refused, so only acceptance
        // is ruled out.
        const WebAuth::Result r = auth.login("10.0.0.1", "vale").result;
        QVERIFY(r != WebAuth::Result::Accepted);
    }
    // The right password is refused too while the address is limited; otherwise a guesser would
    // still learn when a guess is right.
    QCOMPARE(auth.login("10.0.0.1", "hea").result, limited ? WebAuth::Result::Limited : WebAuth::Result::Accepted);
    // Failures made through login() also hold back basic(): both share one count per address.
    QCOMPARE(auth.basic("10.0.0.1", "Basic " + QByteArray("x:hea").toBase64()),
             limited ? WebAuth::Result::Limited : WebAuth::Result::Accepted);
    // another address is not held
    QCOMPARE(auth.login("10.0.0.2", "hea").result, WebAuth::Result::Accepted);
    // a minute later the address may try again
    m_now += 61s;
    // Every failure from this address is now at least 61 s old.
    QCOMPARE(auth.login("10.0.0.1", "hea").result, WebAuth::Result::Accepted);
}

// A burst of guesses sent at the same moment: only the allowed number is checked at all.
void TestWebAuth::guessesAtOnceCountTogether()
{
    WebAuth auth;
    auth.setPasswordHash(PasswordHash::make("hea"));
    constexpr int Guesses = 24;
    // Holds each thread until all 24 have arrived, so that the checks overlap. If a failure were
    // counted only after the slow hash was computed, many more guesses would get through before
    // the count rose.
    std::latch start(Guesses);
    std::atomic<int> refused = 0, limited = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < Guesses; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Half of the threads use login() and half basic(), on one address, so the limit must
            // hold over both together.
            const WebAuth::Result r = i % 2 ? auth.login("10.0.0.2", "vale").result
                                            : auth.basic("10.0.0.2", "Basic " + QByteArray("x:vale").toBase64());
            (r == WebAuth::Result::Limited ? limited : refused)++;
        });
    for (std::thread& t : threads)
        t.join();
    // Read after the joins, when the sums are final. The number is exact: one more would mean a
    // guess slipped past the limit, one less that a guess was held too early.
    QCOMPARE(refused.load(), WebAuth::FailuresAllowed);
    QCOMPARE(limited.load(), Guesses - WebAuth::FailuresAllowed);
    QCOMPARE(auth.login("10.0.0.2", "hea").result, WebAuth::Result::Limited);
    // another address is not held by it
    QCOMPARE(auth.login("10.0.0.3", "hea").result, WebAuth::Result::Accepted);
}

void TestWebAuth::sessionIdleExpiry_data()
{
    QTest::addColumn<int>("idleHours");
    QTest::addColumn<bool>("alive");
    QTest::newRow("a day") << 24 << true;
    QTest::newRow("29 days") << 29 * 24 << true;
    // The limit itself is already too late: 720 idle hours end the session, while 696 do not.
    QTest::newRow("30 days") << 30 * 24 << false;
}

void TestWebAuth::sessionIdleExpiry()
{
    QFETCH(int, idleHours);
    QFETCH(bool, alive);
    WebAuth auth(now());
    auth.setPasswordHash(PasswordHash::make("hea"));
    const WebAuth::Login login = auth.login("::1", "hea");
    QCOMPARE(login.result, WebAuth::Result::Accepted);
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(login.session).hasMatch());
    // used now and then, it stays alive past 30 days from the login
    for (int i = 0; i < 3; ++i) {
        // Three steps of 20 days reach day 60. Each stays under 30 days only because the session()
        // call before it renewed the idle time.
        m_now += 20 * 24h;
        QVERIFY(auth.session(login.session));
    }
    m_now += std::chrono::hours(idleHours);
    QCOMPARE(auth.session(login.session), alive);
    // The identifier must match whole; a longer one that begins with it is no session.
    QVERIFY(!auth.session(login.session + "0"));
}

void TestWebAuth::newPasswordEndsSessions()
{
    WebAuth auth(now());
    auth.setPasswordHash(PasswordHash::make("vana"));
    const QString session = auth.login("::1", "vana").session;
    const QByteArray basic = "Basic " + QByteArray("x:vana").toBase64();
    // Accepted once before the change, so that a remembered success for this header would show up
    // below.
    QCOMPARE(auth.basic("::1", basic), WebAuth::Result::Accepted);
    auth.setPasswordHash(PasswordHash::make("uus"));
    QVERIFY(!auth.session(session));
    // Refused and not Limited: the old password is simply wrong now, and a single failure is below
    // the limit.
    QCOMPARE(auth.basic("::1", basic), WebAuth::Result::Refused);
    QCOMPARE(auth.basic("::1", "Basic " + QByteArray("x:uus").toBase64()), WebAuth::Result::Accepted);
}

void TestWebAuth::settingsRefusal_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("refusal"); // part of it; empty: none
    QTest::newRow("loopback") << "127.0.0.1" << 8080 << ""
                              << ""
                              << "";
    QTest::newRow("other loopback") << "127.0.0.53" << 8080 << ""
                                    << ""
                                    << "";
    QTest::newRow("ipv6 loopback") << "::1" << 8080 << ""
                                   << ""
                                   << "";
    QTest::newRow("bracketed ipv6 loopback") << "[::1]" << 8080 << ""
                                             << ""
                                             << "";
    // The mixed case shows that the name is compared without regard to case.
    QTest::newRow("localhost") << "LocalHost" << 8080 << ""
                               << ""
                               << "";
    QTest::newRow("every address") << "0.0.0.0" << 8080 << ""
                                   << ""
                                   << "ilma HTTPS-ita";
    QTest::newRow("lan") << "192.168.0.5" << 8080 << ""
                         << ""
                         << "ilma HTTPS-ita";
    // A host name other than localhost is treated like an outside address.
    QTest::newRow("name") << "sorvik.example" << 8080 << ""
                          << ""
                          << "ilma HTTPS-ita";
    QTest::newRow("lan with https") << "192.168.0.5" << 8443 << "/c.pem"
                                    << "/k.pem"
                                    << "";
    // Half a pair does not count as HTTPS, and the message has to name the missing setting.
    QTest::newRow("certificate without key") << "192.168.0.5" << 8443 << "/c.pem"
                                             << ""
                                             << "KeyFile";
    QTest::newRow("port 0") << "127.0.0.1" << 0 << ""
                            << ""
                            << "1 kuni 65535";
    // One above the largest TCP port.
    QTest::newRow("port too big") << "127.0.0.1" << 65536 << ""
                                  << ""
                                  << "1 kuni 65535";
}

void TestWebAuth::settingsRefusal()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(QString, refusal);
    WebSettings s;
    s.address = address;
    s.port = port;
    s.certFile = cert;
    s.keyFile = key;
    const std::optional<QString> why = s.refusal();
    // Checked both ways: a refusal where none is expected fails as well as a missing one.
    QCOMPARE(why.has_value(), !refusal.isEmpty());
    if (why)
        QVERIFY2(why->contains(refusal), qPrintable(*why));
}

void TestWebAuth::settingsRoundTrip()
{
    MemoryStore store;
    // An empty store gives the defaults: off, loopback, port 8080, no HTTPS.
    const WebSettings defaults = WebSettings::load(store);
    QVERIFY(!defaults.enabled);
    QCOMPARE(defaults.address, QString("127.0.0.1"));
    QCOMPARE(defaults.port, 8080);
    QVERIFY(!defaults.https());
    // The fields differ from the defaults, so one that save() or load() dropped would break the
    // comparison.
    WebSettings s;
    s.enabled = true;
    s.address = "192.168.1.2";
    s.port = 8443;
    s.certFile = "/etc/sorvik/cert.pem";
    s.keyFile = "/etc/sorvik/key.pem";
    s.passwordHash = PasswordHash::make("x");
    QVERIFY(s.save(store));
    QCOMPARE(store.value(Sections::Web, WebKeys::Enabled), QString("1"));
    QCOMPARE(store.value(Sections::Web, WebKeys::Port), QString("8443"));
    QCOMPARE(WebSettings::load(store), s);
    store.set(Sections::Web, WebKeys::Port, "kaheksa");
    // Text that is no number falls back to the default 8080, not to the 8443 saved before.
    QCOMPARE(WebSettings::load(store).port, 8080);
    store.set(Sections::Web, WebKeys::Enabled, "2");
    // Only "1" was shown to switch the server on; "2" leaves it off.
    QVERIFY(!WebSettings::load(store).enabled);
}

QTEST_GUILESS_MAIN(TestWebAuth)
#include "tst_webauth.moc"
