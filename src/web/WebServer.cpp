/*
 * Serves the page, a JSON API and an event stream over HTTP or HTTPS, in front of a Program that
 * lives on the Qt thread. reload() starts a run from the stored settings and stop() ends it. A
 * pre-routing handler lets a request through to its route for the login, a page file, a known
 * session or a right password. Handlers run on the library's threads and reach Program through
 * Run::onQt(), which posts work to the Qt thread and waits for the answer. Changes go the other
 * way: Program's signals become events that the hub queues for each open stream.
 */
#include "WebServer.h"

#include "CoalescedStates.h"
#include "LogLines.h"
#include "PasswordHash.h"
#include "Program.h"
#include "SettingsStore.h"
#include "StoreKeys.h"
#include "SwitchingEntry.h"
#include "WebJson.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <condition_variable>
#include <httplib.h>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <variant>

// Q_INIT_RESOURCE declares a function by its name and so has to be used outside a namespace, which
// is why this stands before the unnamed one.
static void initPageResources() { Q_INIT_RESOURCE(page); }

namespace {

using namespace std::chrono_literals;

const char* const JsonType = "application/json; charset=utf-8";
const std::string SessionCookie = "sorvik_session";

// The page's own files and nothing else: no inline script or style, no frames, no other origin.
const httplib::Headers& defaultHeaders()
{
    // Built on the first call and then shared. no-store covers the page files too, so a browser
    // fetches them anew instead of showing those of an earlier run.
    static const httplib::Headers headers{
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
         "manifest-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
    return headers;
}

void setJson(httplib::Response& res, int status, const std::string& body)
{
    res.status = status;
    res.set_content(body, JsonType);
}

// Errors leave the API in one form, {"error": text}, which a client can show as it is.
void setError(httplib::Response& res, int status, const QString& text)
{
    setJson(res, status, WebJson::bytes(QJsonObject{{QStringLiteral("error"), text}}));
}

QString outOfRange(const std::string& n)
{
    return QStringLiteral("Väljundit %1 pole; väljundid on 1 kuni 8.").arg(QString::fromStdString(n));
}

// "1".."8"; 0 for anything else
int outputNumber(const std::string& text)
{
    // One digit and no more: the routes let any run of digits through, so "08" and "12" arrive
    // here and give 0. No output has the number 0, so callers can test the result as a truth
    // value.
    return text.size() == 1 && text[0] >= '1' && text[0] <= '8' ? text[0] - '0' : 0;
}

struct Asset {
    std::string bytes;
    std::string type;
};

std::string typeOf(const QString& name)
{
    static const std::map<QString, std::string> types{
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("json"), "application/json; charset=utf-8"},
        {QStringLiteral("webmanifest"), "application/manifest+json"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("ico"), "image/x-icon"},
    };
    // The part after the last dot decides: "app.min.JS" is looked up as "js". With nosniff among
    // the headers a browser refuses a script or style of the wrong type, so a new kind of page
    // file needs its entry above.
    const auto it = types.find(name.section(QLatin1Char('.'), -1).toLower());
    return it == types.end() ? "application/octet-stream" : it->second;
}

// The page's files from the resources, read once on the Qt thread: the server's threads only look up.
std::map<std::string, Asset> loadAssets()
{
    // Has to come before the directory is read: resources linked in from a static library are not
    // there until they are registered.
    initPageResources();
    std::map<std::string, Asset> assets;
    const QString root = QStringLiteral(":/web");
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The root is five characters long, so ":/web/index.html" becomes "/index.html", the path
        // as a request names it.
        const std::string url = path.mid(root.size()).toStdString();
        assets[url] = {file.readAll().toStdString(), typeOf(path)};
    }
    // The start page is stored a second time under "/", so that a lookup by request path needs no
    // special case.
    if (const auto index = assets.find("/index.html"); index != assets.end())
        assets["/"] = index->second;
    return assets;
}

// Walks the parts between semicolons. In "a=1; sorvik_session=ab" the first part does not match,
// the second loses its leading space and gives "ab". A missing header, a missing cookie and an
// empty value all give an empty text.
std::string cookieValue(const httplib::Request& req, const std::string& name)
{
    const std::string header = req.get_header_value("Cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(start, end - start);
        const std::size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? std::string() : part.substr(first);
        // The '=' has to follow the name at once, or "sorvik_session2=x" would be taken for the
        // session.
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

// Named by what does not change anything, so a method not listed here counts as one that does.
bool changesState(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// The last lines of the log, read on the server's thread from the end of the file.
std::optional<QString> lastLogLines(const QString& path, int count)
{
    QFile file(path);
    // A log that does not exist yet is an empty text; one that exists but cannot be opened is a
    // failure, which the caller reports.
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? std::nullopt : std::optional<QString>(QString());
    // The size is taken once, so lines written to the log while this reads do not move the end.
    const qint64 size = file.size();
    // A first guess of 200 bytes a line: 100 lines start with the last 21024 bytes, and if those
    // hold too few lines the next tries take 42048, 84096 and so on.
    qint64 chunk = qint64(count) * 200 + 1024;
    for (;;) {
        const qint64 from = std::max<qint64>(0, size - chunk);
        if (!file.seek(from))
            return std::nullopt;
        LogLines lines;
        lines.append(file.read(size - from));
        // a file that ends with a line break has an empty last line; the first may be cut off
        qsizetype last = lines.lineCount();
        if (last > 0 && lines.lineBytes(last - 1).isEmpty())
            --last;
        const qsizetype first = from > 0 ? 1 : 0;
        // Ends at the latest when the chunk reaches the start of the file; then all its lines are
        // given, even if fewer than asked for.
        if (last - first >= count || from == 0) {
            QString text;
            for (qsizetype i = std::max(first, last - count); i < last; ++i)
                text += lines.line(i) + QLatin1Char('\n');
            return text;
        }
        chunk *= 2;
    }
}

// Shared by a run's handlers, the jobs they post and stop(). The mutex guards ending and each
// answer. It is held by shared pointers, so that a job which runs after its handler gave up, or
// after the run is gone, still has a mutex to lock.
struct Bridge {
    std::mutex mutex;
    std::condition_variable answered;
    bool ending = false;
};

} // namespace

// One listening run of the server: its threads, and the bridge that its handlers use to reach the Qt
// thread. Gone at stop(), after every handler has returned.
struct WebServer::Run {
    std::unique_ptr<httplib::Server> server;
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>();
    std::thread thread;
    // Filled before the server listens and not changed afterwards, so the handlers read it without
    // a lock.
    std::map<std::string, Asset> assets;
    bool https = false;

    // work() on the Qt thread, its answer back here; none when the program did not answer in time or
    // the server ends meanwhile.
    template <class T> std::optional<T> onQt(QObject* context, std::function<T()> work)
    {
        // Must not be called on the Qt thread, which would then wait for a job that it has to run
        // itself. The answer is shared with the job, since the job may outlast this call. The
        // context object ties the job to its receiver: Qt throws away jobs still queued for an
        // object that is destroyed.
        auto answer = std::make_shared<std::optional<T>>();
        std::unique_lock lock(bridge->mutex);
        if (bridge->ending)
            return std::nullopt;
        // posting takes no time; the lock keeps stop() from passing between the check and the post
        QMetaObject::invokeMethod(
            context,
            [b = bridge, answer, work = std::move(work)] {
                // Done before the lock is taken, so that other handlers can post and be woken
                // while it runs.
                T value = work();
                const std::lock_guard l(b->mutex);
                *answer = std::move(value);
                b->answered.notify_all();
            },
            Qt::QueuedConnection);
        // The wait lets go of the mutex, which is what allows the job to store its answer and
        // stop() to set ending.
        bridge->answered.wait_for(lock, std::chrono::milliseconds(AnswerLimitMs),
                                  [&] { return answer->has_value() || bridge->ending; });
        // An answer that is there counts even if the server began to end at the same moment. A job
        // whose wait has run out is not called back and may still run later.
        if (!answer->has_value())
            return std::nullopt;
        return std::move(*answer);
    }
};

namespace {

struct Reply {
    int status = 200;
    std::string body;
};

void send(httplib::Response& res, const std::optional<Reply>& reply)
{
    // No reply means that onQt() ran out of time or that the server is ending; the client gets the
    // same 503 for both.
    if (!reply)
        setError(res, 503, QStringLiteral("Sorvik ei vastanud; proovi uuesti."));
    else
        setJson(res, reply->status, reply->body);
}

Reply errorReply(int status, const QString& text)
{
    return {status, WebJson::bytes(QJsonObject{{QStringLiteral("error"), text}})};
}

std::optional<QJsonObject> jsonObject(const std::string& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // Both tests are needed: an array parses well but is no object. An empty body ends here too,
    // as a parse error.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

const QString notRunning = QStringLiteral("Sorvik alles käivitub või lõpetab; proovi hetke pärast uuesti.");

// What PUT …/times asks of one side of a slot.
struct SideValues {
    QTime time;
    QDate date;
};

// Gives either the values or a reason in why, never neither. The reason starts with a small letter
// and has no full stop because readTimes() sets it into "Aeg %1: %2.".
std::optional<SideValues> readSide(const QJsonValue& v, QString& why)
{
    if (!v.isObject()) {
        why = QStringLiteral("ajal peavad olema \"time\" (HH:MM:SS) ja \"date\" (PP.KK.AAAA või null)");
        return std::nullopt;
    }
    const QJsonObject o = v.toObject();
    for (const QString& key : o.keys())
        if (key != QLatin1String("time") && key != QLatin1String("date")) {
            why = QStringLiteral("tundmatu väli \"%1\"").arg(key);
            return std::nullopt;
        }
    SideValues side;
    // A missing or non-text time becomes an empty text here, which is no valid time, so the test
    // below covers those cases as well.
    side.time = QTime::fromString(o.value(QStringLiteral("time")).toString(), QStringLiteral("HH:mm:ss"));
    if (!side.time.isValid()) {
        why = QStringLiteral("kellaaeg peab olema kujul HH:MM:SS, näiteks \"07:30:00\"");
        return std::nullopt;
    }
    const QJsonValue date = o.value(QStringLiteral("date"));
    if (date.isNull() || date.isUndefined()) {
        // the dialog's pickers show a slot without a date so
        side.date = QDate(2000, 1, 1);
    } else {
        side.date = parseDateEntry(date.toString());
        // toString() gives an empty text for a number or an object, so the type is tested too and
        // the result does not hang on how an empty date is read.
        if (!date.isString() || !side.date.isValid()) {
            why = QStringLiteral("kuupäev peab olema kujul PP.KK.AAAA, näiteks \"24.12.2026\", või null");
            return std::nullopt;
        }
    }
    return side;
}

// A parsed request to change the times. Both arrays are indexed by slot number from 1, with
// element 0 unused. An empty element in full means that the slot was null or had a side without a
// time; sent tells the two apart.
struct TimesRequest {
    bool daily = false;
    // each slot as sent, and its values when both sides are given
    std::array<QJsonValue, SlotCount + 1> sent;
    std::array<std::optional<SlotValues>, SlotCount + 1> full;
};

// Gives the request or the text of the first mistake found. It looks at form alone and needs no
// Program, so it runs on the server's thread; what depends on the stored times is left to
// putTimes().
std::variant<TimesRequest, QString> readTimes(const std::string& body)
{
    const std::optional<QJsonObject> o = jsonObject(body);
    if (!o)
        return QStringLiteral("Vigane JSON: ootasin objekti {\"daily\": …, \"slots\": […]}.");
    for (const QString& key : o->keys())
        if (key != QLatin1String("daily") && key != QLatin1String("slots"))
            return QStringLiteral("Tundmatu väli \"%1\"; lubatud on \"daily\" ja \"slots\".").arg(key);
    const QJsonValue daily = o->value(QStringLiteral("daily"));
    const QJsonValue slotList = o->value(QStringLiteral("slots"));
    if (!daily.isBool())
        return QStringLiteral("\"daily\" peab olema true või false.");
    // The number has to be exact because a slot has no number of its own: its place in the list
    // says which one it is.
    if (!slotList.isArray() || slotList.toArray().size() != SlotCount)
        return QStringLiteral("\"slots\" peab olema kümne aja loend (tühi aeg on null).");
    TimesRequest request;
    request.daily = daily.toBool();
    for (int k = 1; k <= SlotCount; ++k) {
        const QJsonValue slot = slotList.toArray().at(k - 1);
        // Noted for a null slot as well, since putTimes() has to see the null to delete the slot.
        request.sent[k] = slot;
        if (slot.isNull())
            continue;
        QString why;
        if (!slot.isObject())
            why = QStringLiteral("aeg peab olema objekt {\"on\": …, \"off\": …} või null");
        // For a slot that is no object this is empty, so the loop finds no key and the reason set
        // above stays.
        const QJsonObject s = slot.toObject();
        for (const QString& key : s.keys())
            if (key != QLatin1String("on") && key != QLatin1String("off"))
                why = QStringLiteral("tundmatu väli \"%1\"").arg(key);
        std::optional<SideValues> on, off;
        // A missing key gives undefined, not null, and readSide() refuses that: a side left empty
        // has to be sent as null.
        const QJsonValue onValue = s.value(QStringLiteral("on")), offValue = s.value(QStringLiteral("off"));
        // a side without a time is only taken as it is stored (a mail's half slot), checked later
        if (why.isEmpty() && !onValue.isNull())
            on = readSide(onValue, why);
        if (why.isEmpty() && !offValue.isNull())
            off = readSide(offValue, why);
        if (!why.isEmpty())
            return QStringLiteral("Aeg %1: %2.").arg(k).arg(why);
        if (on && off)
            request.full[k] = SlotValues{on->time, on->date, off->time, off->date, request.daily};
    }
    return request;
}

// Runs on the Qt thread in three steps: find the slots that stay as they are, refuse the request
// if another one cannot be taken, then delete and save. The comparison uses the same JSON that a
// GET of the times returns, so a client can send back what it got with one slot changed.
Reply putTimes(Program& program, int n, const TimesRequest& request)
{
    const OutputTable& t = program.table();
    const QJsonObject stored = WebJson::times(t, n);
    const bool dailyChanges = stored.value(QStringLiteral("daily")).toBool() != request.daily;
    const QJsonArray storedSlots = stored.value(QStringLiteral("slots")).toArray();
    // the daily flag is the output's: a change of it saves every whole slot again
    std::array<bool, SlotCount + 1> keep{};
    // If slot 3 comes back just as stored and the daily flag is the same, keep[3] is true and the
    // slot is neither tested nor written. If the flag changes, a whole slot is saved again, while
    // an unchanged half slot or empty one is still kept.
    for (int k = 1; k <= SlotCount; ++k)
        keep[k] = request.sent[k] == storedSlots.at(k - 1) && !(dailyChanges && request.full[k]);
    // nothing is changed before every slot is known to be taken
    for (int k = 1; k <= SlotCount; ++k) {
        if (keep[k] || request.sent[k].isNull())
            continue;
        // A half slot gets this far only when it differs from the stored one, so a new half slot
        // cannot be made here.
        if (!request.full[k])
            return errorReply(400, QStringLiteral("Aeg %1: nii sisse- kui väljalülitusel peab olema kellaaeg.").arg(k));
        // The date matters only where the slot's rule has no days set; with days it is not tested.
        if (!program.rules().slotRules[n][k].days && program.slotNeverSwitches(*request.full[k]))
            return errorReply(409, QStringLiteral("Aeg %1: selle aja kuupäev on möödas ja \"Iga päev\" pole "
                                                  "märgitud: see aeg ei lülitu kunagi.")
                                       .arg(k));
    }
    for (int k = 1; k <= SlotCount; ++k)
        if (!keep[k] && request.sent[k].isNull()) {
            // The rule is kept apart from the times, so deleting the slot takes a second step to
            // empty it.
            program.deleteSlot(n, k);
            program.setSlotRule(n, k, {});
        }
    for (int k = 1; k <= SlotCount; ++k)
        if (!keep[k] && request.full[k])
            program.saveSlot(n, k, *request.full[k]);
    // The name and the strobe lengths go in as they stand in the table, because this request has
    // no fields for them.
    const std::optional<Refusal> refusal =
        program.applyTimes(n, {t.KeyName[n], QString::number(t.StrobeOnMs[n]), QString::number(t.StrobeOffMs[n])});
    if (refusal)
        return errorReply(409, refusal->text);
    // Read anew from the table, so the client sees the times as they are now held rather than its
    // own request.
    return {200, WebJson::bytes(WebJson::times(program.table(), n))};
}

} // namespace

WebServer::WebServer(Program& program, SettingsStore& store, Clock& clock, QString logPath)
    : m_program(program), m_store(store), m_logPath(std::move(logPath)),
      m_states(std::make_unique<CoalescedStates>(program, clock, StateIntervalMs))
{
    // Output states come through m_states, which is given an interval, because they can change
    // fast; the other signals come straight from Program. Whichever fires, the whole output or
    // status object is sent, so a client replaces what it has and merges nothing.
    connect(m_states.get(), &CoalescedStates::outputStateChanged, this, [this](int n, double) { publishOutput(n); });
    connect(&program, &Program::controlModeChanged, this, [this](int n, double) { publishOutput(n); });
    connect(&program, &Program::outputModeChanged, this, [this](int n, double) { publishOutput(n); });
    connect(&program, &Program::nameChanged, this, [this](int n, const QString&) { publishOutput(n); });
    connect(&program, &Program::linkStatusChanged, this, [this](const LinkStatus&) { publishStatus(); });
    connect(&program, &Program::mailControlChanged, this, [this](bool) { publishStatus(); });
    connect(&program, &Program::finished, this, &WebServer::stop);
}

// The handlers use the hub, the auth object and Program through this object, so their threads have
// to end before its members go.
WebServer::~WebServer() { stop(); }

void WebServer::publishOutput(int n)
{
    // Saves building JSON that nobody reads. Nothing is lost by it: a stream that opens later
    // begins with the full state, and it is added on the Qt thread, where this runs too.
    if (m_hub.clientCount() == 0)
        return;
    m_hub.publish(WebJson::event("output", WebJson::output(m_program.table(), n)));
}

void WebServer::publishStatus()
{
    if (m_hub.clientCount() == 0)
        return;
    m_hub.publish(WebJson::event("status", WebJson::status(m_program)));
}

bool WebServer::listening() const { return m_run != nullptr; }

QString WebServer::setPasswordHash(const QString& hash)
{
    if (!PasswordHash::wellFormed(hash))
        return QStringLiteral("Veebiparooli räsi on vigane.");
    // Stored first and used after: when the file cannot be written, the old password stays in
    // force and the sessions stay open. An empty text as the result means success.
    if (!m_store.write(Sections::Web, WebKeys::PasswordHash, hash) || !m_store.commit())
        return QStringLiteral("Veebiparooli ei saa salvestada: andmefaili ei saa kirjutada.");
    m_settings.passwordHash = hash;
    m_auth.setPasswordHash(hash);
    return {};
}

void WebServer::stop()
{
    // stop() is reached from reload(), from the finished signal and from the destructor, so a
    // second call has to do nothing.
    if (!m_run)
        return;
    {
        // With the flag set under the lock, a handler in onQt() either sees it before it posts or
        // is already waiting and is woken below. Unwoken, it would wait for the very thread that
        // is about to join it.
        const std::lock_guard lock(m_run->bridge->mutex);
        m_run->bridge->ending = true;
    }
    m_run->bridge->answered.notify_all();
    // Comes before the join because an event stream goes on for as long as next() returns true;
    // closing the clients is what ends it.
    m_hub.close();
    m_run->server->stop();
    if (m_run->thread.joinable())
        m_run->thread.join();
    // Only after the join, since the handlers hold a plain pointer to the run.
    m_run.reset();
}

// Brings the server in line with the stored settings and tells whether it listens afterwards. The
// new password takes effect at once in each case, even if nothing else is restarted.
bool WebServer::reload()
{
    const WebSettings wanted = WebSettings::load(m_store);
    m_auth.setPasswordHash(wanted.passwordHash);
    // The stored settings with the old password, to compare all the rest. If just the password
    // changed, the two are equal and the server goes on with its connections; a changed port makes
    // them differ and leads to a restart.
    WebSettings same = wanted;
    same.passwordHash = m_settings.passwordHash;
    if (m_run && same == m_settings) {
        m_settings = wanted;
        return true;
    }
    stop();
    // Kept even when the start fails below. As there is no run then, the next reload() tries again
    // although the settings are the same.
    m_settings = wanted;
    if (!wanted.enabled || m_program.phase() == Program::Phase::Ended)
        return false;
    if (const std::optional<QString> refusal = wanted.refusal()) {
        Q_EMIT problem(*refusal);
        return false;
    }

    // Held locally until the server listens: each early return below drops it whole, and
    // listening() stays false.
    auto run = std::make_unique<Run>();
    run->https = wanted.https();
    if (run->https) {
        auto ssl = std::make_unique<httplib::SSLServer>(QFile::encodeName(wanted.certFile).constData(),
                                                        QFile::encodeName(wanted.keyFile).constData());
        if (!ssl->is_valid()) {
            Q_EMIT problem(QStringLiteral("Veebiserver ei käivitu: sertifikaati \"%1\" või võtit \"%2\" ei saa "
                                          "lugeda, või need ei sobi kokku.")
                               .arg(wanted.certFile, wanted.keyFile));
            return false;
        }
        // Set before the server listens, so that no connection is made with anything older than
        // TLS 1.2.
        SSL_CTX_set_min_proto_version(ssl->ssl_context(), TLS1_2_VERSION);
        run->server = std::move(ssl);
    } else {
        run->server = std::make_unique<httplib::Server>();
    }
    run->assets = loadAssets();
    httplib::Server& server = *run->server;
    // every event stream holds a thread: room for all of them and the requests beside
    server.new_task_queue = [] { return new httplib::ThreadPool(EventHub::MaxClients + 24); };
    server.set_default_headers(defaultHeaders());
    // headers and body go out as separate writes: Nagle would hold the body for the peer's delayed ACK
    server.set_tcp_nodelay(true);
    // a client that stops reading holds at most this much in the kernel, beside its bounded queue
    server.set_socket_options([](int sock) {
        // Setting this callback replaces the library's own, so address reuse has to be asked for
        // here; without it a restart can fail while old connections are still winding down.
        // Accepted connections take the buffer size over from the listening socket.
        const int yes = 1;
        const int sendBuffer = 64 * 1024;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    });
    server.set_keep_alive_max_count(1000);
    // A body above 64 KiB is answered with 413, which the error handler below puts into words.
    server.set_payload_max_length(64 * 1024);
    // A client that falls silent for 10 seconds within a request, or takes no data for 5, loses
    // its connection and so gives its pool thread back.
    server.set_read_timeout(10, 0);
    server.set_write_timeout(5, 0);

    // The handlers need a pointer that survives the move of run into m_run; the object itself
    // stays where it is.
    Run* r = run.get();
    const bool https = run->https;
    const std::string scheme = https ? "https://" : "http://";

    // Runs before each route and in a set order: the origin, the body's length, the paths open to
    // everyone, the session cookie and last the Basic header. Handled ends the request with the
    // response set here; Unhandled lets the routes below have it.
    server.set_pre_routing_handler([this, r, scheme](const httplib::Request& req, httplib::Response& res) {
        // another site's page may not make a browser act here, its cookie and all
        if (changesState(req.method) && req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            const std::string own = scheme + req.get_header_value("Host");
            if (QString::fromStdString(origin).compare(QString::fromStdString(own), Qt::CaseInsensitive) != 0) {
                setError(res, 403,
                         QStringLiteral("Päring teiselt saidilt (Origin %1) on keelatud.")
                             .arg(QString::fromStdString(origin)));
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // httplib would read a body without a length until the client gives up
        if ((req.method == "POST" || req.method == "PUT") && !req.has_header("Content-Length") &&
            !req.has_header("Transfer-Encoding")) {
            setError(res, 411,
                     QStringLiteral("Päringul puudub Content-Length; tühja sisuga päringule anna pikkus 0 "
                                    "(curl -d '')."));
            return httplib::Server::HandlerResponse::Handled;
        }
        // The page has to load before anyone has logged in, and the login route does its own
        // check. Whole paths are compared with the known files, so no other GET gets through here.
        if (req.path == "/api/v1/login" || (req.method == "GET" && r->assets.count(req.path)))
            return httplib::Server::HandlerResponse::Unhandled;
        // An unknown or expired session does not end the request: a Basic header sent along can
        // still let it in. A good one has its idle time started anew by this call.
        const std::string session = cookieValue(req, SessionCookie);
        if (!session.empty() && m_auth.session(QString::fromStdString(session)))
            return httplib::Server::HandlerResponse::Unhandled;
        const QString address = QString::fromStdString(req.remote_addr);
        if (req.has_header("Authorization")) {
            switch (m_auth.basic(address, QByteArray::fromStdString(req.get_header_value("Authorization")))) {
            case WebAuth::Result::Accepted:
                return httplib::Server::HandlerResponse::Unhandled;
            case WebAuth::Result::Limited:
                setError(res, 429, QStringLiteral("Liiga palju valesid paroole; proovi minuti pärast uuesti."));
                return httplib::Server::HandlerResponse::Handled;
            case WebAuth::Result::Refused:
                break;
            }
            // Tells a client that used Basic which scheme to use when it asks for the password
            // again.
            res.set_header("WWW-Authenticate", "Basic realm=\"Sorvik\", charset=\"UTF-8\"");
            setError(res, 401, QStringLiteral("Vale parool."));
            return httplib::Server::HandlerResponse::Handled;
        }
        // No WWW-Authenticate here: with it a browser would open its own password box over the
        // page when a session has run out.
        setError(res, 401, QStringLiteral("Logi sisse: selleks on vaja veebiparooli."));
        return httplib::Server::HandlerResponse::Handled;
    });

    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A handler that failed has already said why; only errors raised by the library itself
        // come with an empty body and get a general text.
        if (!res.body.empty())
            return;
        if (res.status == 404)
            setError(res, 404, QStringLiteral("Sellist aadressi pole."));
        else if (res.status == 413)
            setError(res, 413, QStringLiteral("Päringu sisu on liiga suur."));
        else if (res.status >= 400)
            setError(res, res.status, QStringLiteral("Vigane päring."));
    });
    // Covers the server's threads alone. Work posted through onQt() runs on the Qt thread, beyond
    // this handler's reach, so it must not throw.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        setError(res, 500, QStringLiteral("Sisemine viga."));
    });

    server.Post("/api/v1/login", [this, https](const httplib::Request& req, httplib::Response& res) {
        const std::optional<QJsonObject> o = jsonObject(req.body);
        // Exactly one key is allowed, so a misspelt or extra field is reported instead of passed
        // over.
        if (!o || o->keys() != QStringList{QStringLiteral("password")} ||
            !o->value(QStringLiteral("password")).isString()) {
            setError(res, 400, QStringLiteral("Vigane JSON: ootasin {\"password\": \"…\"}."));
            return;
        }
        // Answered before login() is called, so that trying without a password set does not count
        // as a wrong guess.
        if (!m_auth.hasPassword()) {
            setError(res, 401, QStringLiteral("Veebiparool pole määratud; määra see käsuga sorvik --web-password."));
            return;
        }
        const WebAuth::Login login = m_auth.login(QString::fromStdString(req.remote_addr),
                                                  o->value(QStringLiteral("password")).toString().toUtf8());
        switch (login.result) {
        case WebAuth::Result::Accepted:
            res.status = 204;
            // The cookie lives 30 days, 2592000 seconds, the same span as the session's idle
            // limit. Secure is added under https only, because a browser would not send such a
            // cookie over plain http.
            res.set_header("Set-Cookie", SessionCookie + "=" + login.session.toStdString() + "; Path=/; Max-Age=" +
                                             std::to_string(std::chrono::seconds(WebAuth::IdleExpiry).count()) +
                                             "; HttpOnly; SameSite=Strict" + (https ? "; Secure" : ""));
            return;
        case WebAuth::Result::Limited:
            setError(res, 429, QStringLiteral("Liiga palju valesid paroole; proovi minuti pärast uuesti."));
            return;
        case WebAuth::Result::Refused:
            setError(res, 401, QStringLiteral("Vale parool."));
            return;
        }
    });

    server.Post("/api/v1/logout", [this, https](const httplib::Request& req, httplib::Response& res) {
        // A client that came in by a Basic header has no cookie; the empty id then matches no
        // session and nothing is removed.
        m_auth.logout(QString::fromStdString(cookieValue(req, SessionCookie)));
        res.status = 204;
        // The same name and path as at login, or the browser would keep the old cookie beside this
        // one; an age of 0 deletes it.
        res.set_header("Set-Cookie",
                       SessionCookie + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (https ? "; Secure" : ""));
    });

    server.Get("/api/v1/outputs", [this, r](const httplib::Request&, httplib::Response& res) {
        send(res, r->onQt<Reply>(this, [this] {
            return Reply{200, WebJson::bytes(WebJson::outputs(m_program.table()))};
        }));
    });

    server.Post(R"(/api/v1/outputs/(\d+))", [this, r](const httplib::Request& req, httplib::Response& res) {
        const int n = outputNumber(req.matches[1]);
        if (!n) {
            setError(res, 404, outOfRange(req.matches[1]));
            return;
        }
        const std::optional<QJsonObject> o = jsonObject(req.body);
        if (!o || o->isEmpty()) {
            setError(res, 400, QStringLiteral("Vigane JSON: ootasin {\"on\": true} või {\"control\": \"automatic\"}."));
            return;
        }
        for (const QString& key : o->keys())
            if (key != QLatin1String("on") && key != QLatin1String("control")) {
                setError(res, 400, QStringLiteral("Tundmatu väli \"%1\"; lubatud on \"on\" või \"control\".").arg(key));
                return;
            }
        // With unknown keys and an empty object already refused, a size of one means that exactly
        // one of the two fields is there.
        if (o->size() != 1) {
            setError(res, 400, QStringLiteral("Anna kas \"on\" või \"control\", mitte mõlemad."));
            return;
        }
        const QJsonValue on = o->value(QStringLiteral("on"));
        // A value that is no text becomes empty here and is refused below along with any other
        // word.
        const QString control = o->value(QStringLiteral("control")).toString();
        if (o->contains(QStringLiteral("on")) && !on.isBool()) {
            setError(res, 400, QStringLiteral("\"on\" peab olema true või false."));
            return;
        }
        if (o->contains(QStringLiteral("control")) && control != QLatin1String("automatic") &&
            control != QLatin1String("manual")) {
            setError(res, 400, QStringLiteral("\"control\" peab olema \"automatic\" või \"manual\"."));
            return;
        }
        // The values are captured by copy: if the wait runs out, the handler returns and its
        // locals are gone before the job runs.
        send(res, r->onQt<Reply>(this, [this, n, on, control] {
            Program& p = m_program;
            // Asked inside the job, because the program can begin to end between the request's
            // arrival and its turn on the Qt thread.
            if (!p.running())
                return errorReply(503, notRunning);
            // The checks above leave two cases: either "on" is a bool, or it is missing and
            // control holds one of the two words.
            if (on.isBool()) {
                // as the shell switches: by hand, and on disk before the answer says so
                p.switchByHand(n, on.toBool());
                p.saveStatesNow();
            } else {
                // Toggling happens only when the wanted mode differs from the present one, so
                // sending the same request twice does not switch back. Both requests get the
                // output as it now is.
                const bool automatic = isSet(p.table().ControlMode[n]);
                const bool wanted = control == QLatin1String("automatic");
                if (wanted && p.table().TimesDefined[n] == 0)
                    return errorReply(409, Refusal::automaticNeedsTimesText());
                // the button's toggle, which stores the control modes
                if (automatic != wanted)
                    p.autoToggle(n);
            }
            return Reply{200, WebJson::bytes(WebJson::output(p.table(), n))};
        }));
    });

    server.Post("/api/v1/all-off", [this, r](const httplib::Request&, httplib::Response& res) {
        send(res, r->onQt<Reply>(this, [this] {
            if (!m_program.running())
                return errorReply(503, notRunning);
            // Saved before the answer here too, so a client told that all is off can count on that
            // being on disk.
            m_program.allOff();
            m_program.saveStatesNow();
            return Reply{200, WebJson::bytes(WebJson::outputs(m_program.table()))};
        }));
    });

    server.Get(R"(/api/v1/outputs/(\d+)/times)", [this, r](const httplib::Request& req, httplib::Response& res) {
        const int n = outputNumber(req.matches[1]);
        if (!n) {
            setError(res, 404, outOfRange(req.matches[1]));
            return;
        }
        // Reading does not ask whether the program is running; only the requests that change
        // something do.
        send(res, r->onQt<Reply>(this, [this, n] {
            return Reply{200, WebJson::bytes(WebJson::times(m_program.table(), n))};
        }));
    });

    server.Put(R"(/api/v1/outputs/(\d+)/times)", [this, r](const httplib::Request& req, httplib::Response& res) {
        const int n = outputNumber(req.matches[1]);
        if (!n) {
            setError(res, 404, outOfRange(req.matches[1]));
            return;
        }
        // Parsed here on the server's thread, so a malformed body is refused without taking any of
        // the Qt thread's time.
        auto request = readTimes(req.body);
        if (const QString* why = std::get_if<QString>(&request)) {
            setError(res, 400, *why);
            return;
        }
        send(res, r->onQt<Reply>(this, [this, n, times = std::get<TimesRequest>(request)] {
            if (!m_program.running())
                return errorReply(503, notRunning);
            return putTimes(m_program, n, times);
        }));
    });

    server.Get("/api/v1/status", [this, r](const httplib::Request&, httplib::Response& res) {
        send(res, r->onQt<Reply>(this, [this] { return Reply{200, WebJson::bytes(WebJson::status(m_program))}; }));
    });

    // Needs nothing from Program and therefore does not go through onQt(): reading a long log
    // holds up this request alone.
    server.Get("/api/v1/log", [this](const httplib::Request& req, httplib::Response& res) {
        int count = 100;
        if (req.has_param("lines")) {
            bool ok = false;
            count = QString::fromStdString(req.get_param_value("lines")).toInt(&ok);
            if (!ok || count < 1 || count > 10000) {
                setError(res, 400, QStringLiteral("\"lines\" peab olema 1 kuni 10000."));
                return;
            }
        }
        const std::optional<QString> text = lastLogLines(m_logPath, count);
        if (!text) {
            setError(res, 500, QStringLiteral("Logi ei saa lugeda."));
            return;
        }
        res.status = 200;
        res.set_content(text->toStdString(), "text/plain; charset=utf-8");
    });

    server.Get("/api/v1/events", [this, r](const httplib::Request&, httplib::Response& res) {
        // the present state first and the subscription in the same turn of the Qt thread, so that
        // no change falls between them
        const auto client = r->onQt<std::shared_ptr<EventHub::Client>>(this, [this] {
            std::string first;
            // One event for each output and then the status, in the same form as later changes, so
            // a client needs no separate way to load the first state.
            for (int n = 1; n <= OutputCount; ++n)
                first += WebJson::event("output", WebJson::output(m_program.table(), n));
            first += WebJson::event("status", WebJson::status(m_program));
            return m_hub.add(first);
        });
        // Two levels of failure: no outer value means that the Qt thread did not answer, an empty
        // pointer within it that the hub is full or closed.
        if (!client) {
            setError(res, 503, QStringLiteral("Sorvik ei vastanud; proovi uuesti."));
            return;
        }
        if (!*client) {
            setError(res, 503, QStringLiteral("Liiga palju sündmuste ühendusi."));
            return;
        }
        // Asks a reverse proxy that knows this header to pass each event on at once instead of
        // collecting them.
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            // exactly so: httplib compresses any other text/ type for a browser's Accept-Encoding, and its
            // compressor holds the events back
            "text/event-stream",
            [c = *client](size_t, httplib::DataSink& sink) {
                // Called again and again while the stream is open, each time waiting up to QuietMs
                // for text. The comment line that next() gives after a quiet spell also serves as
                // a test write, which fails once the client has gone. Returning false ends the
                // stream.
                std::string text;
                if (!c->next(text, std::chrono::milliseconds(QuietMs)))
                    return false;
                return sink.write(text.data(), text.size());
            },
            [this, c = *client](bool) { m_hub.remove(c); });
    });

    // Has to be registered last: routes are tried in order, and this pattern would swallow the
    // API's GET requests. An unknown path gets here only for a client that is logged in; others
    // were given 401 before.
    server.Get(R"(/.*)", [r](const httplib::Request& req, httplib::Response& res) {
        const auto it = r->assets.find(req.path);
        if (it == r->assets.end()) {
            setError(res, 404, QStringLiteral("Sellist aadressi pole."));
            return;
        }
        res.set_content(it->second.bytes, it->second.type.c_str());
    });

    // The setting may be written as "[::1]", but binding needs the bare "::1".
    const std::string host = wanted.address.trimmed().remove(QLatin1Char('[')).remove(QLatin1Char(']')).toStdString();
    // Bound here rather than in the new thread, so that a port in use can be reported by this
    // call.
    if (!server.bind_to_port(host, wanted.port)) {
        Q_EMIT problem(QStringLiteral("Veebiserver ei saa kuulata aadressil %1 pordil %2: port on kasutusel või "
                                      "aadress pole selle arvuti oma.")
                           .arg(wanted.address)
                           .arg(wanted.port));
        return false;
    }
    // stop() closed the hub. It is opened before the thread starts, or the first streams would be
    // turned away as if the hub were full.
    m_hub.open();
    run->thread = std::thread([r] { r->server->listen_after_bind(); });
    // stop() only reaches a server that runs: one stopped before its thread got there would never end
    for (int i = 0; i < 2000 && !run->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    m_run = std::move(run);
    const QString hostText = wanted.address.contains(QLatin1Char(':')) && !wanted.address.startsWith(QLatin1Char('['))
                                 ? QStringLiteral("[%1]").arg(wanted.address)
                                 : wanted.address;
    Q_EMIT started(QStringLiteral("%1%2:%3").arg(QString::fromStdString(scheme), hostText).arg(wanted.port));
    return true;
}
