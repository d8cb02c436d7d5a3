/*
 * Keeps one program per folder and lets later starts talk to it. claim() takes the lock file, and
 * only its holder may listen() on the socket beside it; a later start calls send() with the same
 * folder, where holder() tells whether the lock's owner still lives. A request and its reply are
 * one line of JSON each, ended by a newline, and a connection carries one request. ControlChannel
 * is the server's side: it reads the line, calls the handler, and bounds the clients, the accept
 * rate and the sizes.
 */
#include "SingleInstance.h"

#include "ScheduleRules.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A request is a handful of commands; anything longer is not one of ours.
constexpr qsizetype maxLine = 64 * 1024;
// Counted from the moment of acceptance, not from the last byte received.
constexpr int idleClientMs = 10000;
// Counted by send() from the writing of the request, apart from the time it allows for connecting.
constexpr int answerMs = 10000;
// a listen that failed (no file left) is tried again after this
constexpr int relistenMs = 100;

// The server side of the socket. QLocalServer closes itself and removes the socket file when accept()
// fails (EMFILE in a flood) and says nothing: its read notifier goes, and then this listens again.
class ControlChannel : public QObject {
public:
    ControlChannel(QString path, QLocalServer::SocketOptions options, SingleInstance::Handler handler, QObject* parent)
        : QObject(parent), m_path(std::move(path)), m_options(options), m_handler(std::move(handler))
    {
        // The one clock for the clients' ages and the accept window, so it must run before the
        // first client comes.
        m_since.start();
        // One timer for all clients, running only while there are any: a timer each made a flood of
        // clients a long timer list.
        m_sweep.setInterval(1000);
        QObject::connect(&m_sweep, &QTimer::timeout, this, [this] { dropIdle(); });
    }

    // Starts a fresh server, the first time and again after the old one has closed. On failure
    // m_server is null, and error, if given, holds the reason.
    bool listen(QString* error)
    {
        delete m_server.data();
        // Only the holder of the lock gets here, so a socket file still there is no one else's.
        QLocalServer::removeServer(m_path);
        m_server = new QLocalServer(this);
        // Must come before listen(), which creates the socket file with these access rights.
        m_server->setSocketOptions(m_options);
        if (!m_server->listen(m_path)) {
            if (error)
                *error = m_server->errorString();
            delete m_server.data();
            return false;
        }
        QLocalServer* server = m_server;
        // The notifier exists once the server listens, and is found as its child. Disabling it
        // pauses accepting; its destruction is the sign that the server has closed.
        QSocketNotifier* notifier = server->findChild<QSocketNotifier*>();
        QObject::connect(server, &QLocalServer::newConnection, this, [this, server, notifier] {
            while (QLocalSocket* socket = server->nextPendingConnection())
                admit(socket);
            throttle(notifier);
        });
        if (notifier) {
            QObject::connect(notifier, &QObject::destroyed, this, [this, server] {
                // A notifier that belonged to a replaced server is ignored. The new listen waits
                // for the event loop, because it deletes the old server, which may still be in the
                // middle of its own code here.
                if (server == m_server)
                    QTimer::singleShot(0, this, [this] { listenAgain(); });
            });
        } else {
            // another Qt: look now and then instead
            auto* watch = new QTimer(server);
            QObject::connect(watch, &QTimer::timeout, this, [this, server] {
                if (!server->isListening())
                    listenAgain();
            });
            watch->start(1000);
        }
        return true;
    }

private:
    // Reached from the notifier's end, from the watch timer and from its own retry, so it first
    // looks whether a server listens already. After a failure it comes back every 100 ms until one
    // succeeds.
    void listenAgain()
    {
        if (m_server && m_server->isListening())
            return;
        // Taken before listen() deletes the server that knows the reason.
        const QString why = m_server ? m_server->errorString() : QString();
        if (!m_told) {
            m_told = true;
            const QByteArray line = QStringLiteral("sorvik: käsurea sokkel \"%1\" sulgus (%2); see avatakse uuesti. "
                                                   "Järgmisi kordi ei teatata.\n")
                                        .arg(m_path, why)
                                        .toUtf8();
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            std::fflush(stderr);
        }
        if (!listen(nullptr))
            QTimer::singleShot(relistenMs, this, [this] { listenAgain(); });
    }

    // nextPendingConnection() turns the server's notifier on again, so it is turned off after it
    void throttle(QSocketNotifier* notifier)
    {
        // A window starts with the first connection after the former one has run out. Once the
        // count reaches the limit, the notifier rests for what is left of it: with a window of,
        // say, 100 ms of which 30 have passed, for 70 ms.
        const qint64 now = m_since.elapsed();
        if (now - m_windowStart >= ControlLimits::acceptWindowMs) {
            m_windowStart = now;
            m_windowAccepts = 0;
        }
        if (++m_windowAccepts < ControlLimits::acceptsPerWindow || !notifier)
            return;
        notifier->setEnabled(false);
        // The notifier is also the timer's context, so if the server closes meanwhile, the call is
        // cancelled and does not touch a deleted object.
        QTimer::singleShot(int(ControlLimits::acceptWindowMs - (now - m_windowStart)), notifier,
                           [notifier] { notifier->setEnabled(true); });
    }

    // abort() closes at once and discards what is still unsent. The disconnected signal may ask
    // for the deletion too, and asking twice does no harm.
    static void drop(QLocalSocket* socket)
    {
        socket->abort();
        socket->deleteLater();
    }

    // Deletion is only scheduled here, so the list does not change under removeIf(). Entries whose
    // socket has already gone are cleared as well, and the timer stops with the last client.
    void dropIdle()
    {
        m_clients.removeIf([this](const Client& c) {
            // A client accepted at 2000 is kept at 11999 and dropped at 12000, or at the first
            // sweep after that.
            if (c.socket && m_since.elapsed() - c.acceptedAt < idleClientMs)
                return false;
            if (c.socket)
                drop(c.socket);
            return true;
        });
        if (m_clients.isEmpty())
            m_sweep.stop();
    }

    void admit(QLocalSocket* socket)
    {
        // Sockets deleted since are taken out first: they must not count towards the limit, and
        // the loop below uses the pointers without a test.
        m_clients.removeIf([](const Client& c) { return c.socket.isNull(); });
        while (m_clients.size() >= ControlLimits::maxClients) {
            // the oldest that has not asked anything yet; else the oldest
            qsizetype victim = 0;
            for (qsizetype i = 0; i < m_clients.size(); ++i) {
                if (!m_clients[i].socket->property("answered").toBool()) {
                    victim = i;
                    break;
                }
            }
            drop(m_clients.takeAt(victim).socket);
        }
        // Appending keeps the oldest in front, which the choice of a victim relies on.
        m_clients.append({socket, m_since.elapsed()});
        if (!m_sweep.isActive())
            m_sweep.start();
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { answer(socket); });
    }

    // Runs whenever data arrives, until a whole line is there; then it answers once and closes the
    // connection.
    void answer(QLocalSocket* socket)
    {
        if (socket->property("answered").toBool())
            return;
        // A request may come in pieces. Without a newline this waits for the next readyRead,
        // unless more than maxLine bytes have piled up.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > maxLine)
                socket->abort();
            return;
        }
        // Set before the handler runs: further bytes start no second request, and admit() then
        // prefers to drop clients that have not asked yet.
        socket->setProperty("answered", true);
        const auto commands = decodeRequest(socket->readLine(maxLine));
        RemoteReply reply;
        if (!commands)
            reply = {ExitCode::Failed, {}, QStringLiteral("Sorvik ei mõistnud päringut.\n")};
        else if (commands->size() > ControlLimits::maxCommands)
            reply = {ExitCode::Usage,
                     {},
                     QStringLiteral("Sorvik võtab ühes päringus vastu kuni %1 käsku; selles oli %2.\n")
                         .arg(ControlLimits::maxCommands)
                         .arg(commands->size())};
        else
            reply = m_handler(*commands);
        // Measured after encoding, since the encoded bytes are what gets buffered. A reply that is
        // too long is replaced whole; the commands have been carried out by then.
        QByteArray bytes = encodeReply(reply);
        // what a client that never reads can leave buffered here
        if (bytes.size() > ControlLimits::maxReplyBytes)
            bytes = encodeReply({ExitCode::Failed,
                                 {},
                                 QStringLiteral("Sorviku vastus oleks liiga pikk (%1 baiti); küsi vähem korraga.\n")
                                     .arg(bytes.size())});
        socket->write(bytes);
        // Closes only after the written bytes have gone out; the disconnected signal then deletes
        // the socket.
        socket->disconnectFromServer();
    }

    QString m_path;
    QLocalServer::SocketOptions m_options;
    SingleInstance::Handler m_handler;
    QPointer<QLocalServer> m_server;
    struct Client {
        // Turns null when the socket is deleted after disconnecting; the entry itself stays until
        // the next admit() or sweep.
        QPointer<QLocalSocket> socket;
        qint64 acceptedAt = 0;
    };
    // oldest first
    QList<Client> m_clients;
    QElapsedTimer m_since;
    QTimer m_sweep;
    bool m_told = false;
    qint64 m_windowStart = 0;
    int m_windowAccepts = 0;
};
} // namespace

// JSON escapes line breaks inside strings, so the newline added at the end is the only one and
// marks the end of the request. On for output 3 and 60 seconds gives
// {"commands":[{"command":"on","output":3,"seconds":60}]}.
QByteArray encodeRequest(const QList<RemoteCommand>& commands)
{
    QJsonArray list;
    for (const RemoteCommand& c : commands) {
        QJsonObject o{{QStringLiteral("command"), c.name()}};
        if (c.kind == RemoteCommand::Kind::On || c.kind == RemoteCommand::Kind::Off)
            o.insert(QStringLiteral("output"), c.output);
        if (c.seconds > 0)
            o.insert(QStringLiteral("seconds"), c.seconds);
        if (c.kind == RemoteCommand::Kind::WebPassword)
            o.insert(QStringLiteral("hash"), c.hash);
        list.append(o);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("commands"), list}}).toJson(QJsonDocument::Compact) + '\n';
}

// Takes the whole list or nothing: one bad entry refuses the request before any command in it has
// been carried out. An empty list is valid and decodes to an empty list.
std::optional<QList<RemoteCommand>> decodeRequest(const QByteArray& line)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("commands")).isArray())
        return std::nullopt;
    QList<RemoteCommand> commands;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("commands")).toArray()) {
        // A value that is not an object becomes an empty one, whose empty name fromName() refuses.
        const QJsonObject o = v.toObject();
        auto c = RemoteCommand::fromName(o.value(QStringLiteral("command")).toString(),
                                         o.value(QStringLiteral("output")).toInt());
        if (!c)
            return std::nullopt;
        // A missing key reads as 0, which stands for no time.
        const int seconds = o.value(QStringLiteral("seconds")).toInt();
        if (seconds != 0) {
            // Only On may carry a time, and only from 1 up to the limit; -5 gets past the test for
            // 0 and is refused here.
            if (c->kind != RemoteCommand::Kind::On || seconds < 1 || seconds > MaxOnTimeLimitSeconds)
                return std::nullopt;
            c->seconds = seconds;
        }
        if (c->kind == RemoteCommand::Kind::WebPassword)
            c->hash = o.value(QStringLiteral("hash")).toString();
        commands << *c;
    }
    return commands;
}

QByteArray encodeReply(const RemoteReply& reply)
{
    const QJsonObject o{{QStringLiteral("exit"), reply.exitCode},
                        {QStringLiteral("out"), reply.out},
                        {QStringLiteral("err"), reply.err}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// The exit number alone decides whether this is a reply; missing texts read as empty. An empty or
// cut-off line gives nullopt, which send() relies on.
std::optional<RemoteReply> decodeReply(const QByteArray& line)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("exit")).isDouble())
        return std::nullopt;
    const QJsonObject o = doc.object();
    return RemoteReply{o.value(QStringLiteral("exit")).toInt(), o.value(QStringLiteral("out")).toString(),
                       o.value(QStringLiteral("err")).toString()};
}

SingleInstance::SingleInstance(QString folder) : m_folder(std::move(folder)) {}

// The channel goes before the lock. In the other order a new holder could already have made its
// socket when this one removes the file at the same path.
SingleInstance::~SingleInstance()
{
    delete m_channel.data();
    if (m_lock)
        m_lock->unlock();
}

namespace {

// NotPrivate is a folder of this user that others cannot write into but have some other right to.
enum class Fit { Missing, Ours, NotPrivate, Hostile };

// Ours: a real folder (no symlink) of this user that nobody else may read or write. Hostile: another
// user's, or one that others may write into.
Fit folderFit(const QString& path, QString* problem)
{
    struct stat st {};
    // lstat() does not follow links, so a symlink fails the folder test below even if it points to
    // a good folder. Any failure of the call itself counts as Missing.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Fit::Missing;
    if (!S_ISDIR(st.st_mode)) {
        *problem = QStringLiteral("\"%1\" ei ole kaust").arg(path);
        return Fit::Hostile;
    }
    if (st.st_uid != ::geteuid()) {
        *problem = QStringLiteral("kaust \"%1\" kuulub teisele kasutajale (uid %2)").arg(path).arg(st.st_uid);
        return Fit::Hostile;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        *problem = QStringLiteral("kausta \"%1\" võivad kirjutada ka teised kasutajad").arg(path);
        return Fit::Hostile;
    }
    // 077 covers the rights of group and others: 0700 leaves nothing and is Ours, 0755 leaves 055
    // and is NotPrivate, while 0775 was already turned away above.
    return (st.st_mode & 077) ? Fit::NotPrivate : Fit::Ours;
}

// HOME goes first; the user database serves starts without it. Empty when neither names a folder.
QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    const passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_dir ? QFile::decodeName(pw->pw_dir) : QString();
}

} // namespace

// Tries XDG_RUNTIME_DIR, then the folder named after the user's number, then .cache/sorvik in the
// home folder. A missing or not private runtime folder leads on to the next, but a hostile one
// ends the search with its problem.
SingleInstance::Folder SingleInstance::userFolder()
{
    // The desktop's XDG_RUNTIME_DIR is /run/user/<uid>, which a start without it (ssh, su, cron) finds too.
    QString parent = qEnvironmentVariable("SORVIK_USER_RUNTIME_PARENT");
    if (parent.isEmpty())
        parent = QStringLiteral("/run/user");
    const QStringList runtime{qEnvironmentVariable("XDG_RUNTIME_DIR"), parent + QStringLiteral("/%1").arg(::geteuid())};
    QString problem;
    for (const QString& path : runtime) {
        if (path.isEmpty())
            continue;
        switch (folderFit(path, &problem)) {
        case Fit::Ours:
            return {path, {}};
        case Fit::Hostile:
            return {{}, problem};
        case Fit::Missing:
        case Fit::NotPrivate:
            break;
        }
    }
    const QString home = homeFolder();
    if (home.isEmpty())
        return {{}, QStringLiteral("kodukausta ei leitud")};
    const QString cache = home + QStringLiteral("/.cache");
    const QString own = cache + QStringLiteral("/sorvik");
    ::mkdir(QFile::encodeName(cache).constData(), 0700);
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    // The mkdir() calls also fail when the folders exist, so their results are not looked at; what
    // stands on the disk is judged here. Unlike above, NotPrivate will do, since others still
    // cannot write into it.
    switch (folderFit(own, &problem)) {
    case Fit::Ours:
    case Fit::NotPrivate:
        return {own, {}};
    case Fit::Hostile:
        return {{}, problem};
    case Fit::Missing:
        break;
    }
    return {{}, QStringLiteral("kausta \"%1\" ei saa luua").arg(own)};
}

// Raises the soft limit on open files to the hard one, which a process may do without privileges.
// If that fails, the old limit stays.
void raiseFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

QString SingleInstance::systemFolder()
{
    const QString folder = qEnvironmentVariable("SORVIK_SYSTEM_RUNTIME_DIR");
    return folder.isEmpty() ? QStringLiteral("/run/sorvik") : folder;
}

QString SingleInstance::serviceFolder()
{
    // systemd lists one folder per RuntimeDirectory= entry, separated by colons
    const QString given = qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    // Of "/run/a:/run/b" this is "/run/a"; an unset variable leaves it empty.
    return given.isEmpty() ? defaultFolder() : given;
}

QString SingleInstance::lockPath(const QString& folder) { return folder + QStringLiteral("/sorvik.lock"); }

QString SingleInstance::socketPath(const QString& folder) { return folder + QStringLiteral("/sorvik.socket"); }

QString SingleInstance::lockPath() const { return lockPath(m_folder); }

QString SingleInstance::socketPath() const { return socketPath(m_folder); }

// Taken means only that another holder has the lock; every other obstacle is Failed, with the
// reason in m_error. After Ours the lock is kept until this object is destroyed.
SingleInstance::Claim SingleInstance::claim()
{
    if (m_folder.isEmpty()) {
        // An empty folder carries no reason, so the search is made again just to learn it.
        const QString problem = userFolder().problem;
        m_error = problem.isEmpty() ? QStringLiteral("lukufaili kausta ei leitud") : problem;
        return Claim::Failed;
    }
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("kausta \"%1\" ei saa luua").arg(m_folder);
        return Claim::Failed;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Held for the whole run: never stale by age, only when its program is gone.
    m_lock->setStaleLockTime(0);
    // 0 means a single try without waiting, so a second start learns at once that it is one.
    if (m_lock->tryLock(0))
        return Claim::Ours;
    if (m_lock->error() == QLockFile::LockFailedError)
        return Claim::Taken;
    m_error = QStringLiteral("lukufaili \"%1\" ei saa luua").arg(lockPath());
    return Claim::Failed;
}

// Needs a successful claim() first and works once: without the lock, or with a channel already
// there, it returns false and leaves m_error as it was.
bool SingleInstance::listen(Handler handler, bool groupAccess)
{
    if (!m_lock || !m_lock->isLocked() || m_channel)
        return false;
    // The channel is made a child of the application object, so that has to exist by now.
    // groupAccess opens the socket to the file's group as well as to the user.
    auto* channel = new ControlChannel(socketPath(),
                                       groupAccess ? QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption
                                                   : QLocalServer::UserAccessOption,
                                       std::move(handler), QCoreApplication::instance());
    if (!channel->listen(&m_error)) {
        delete channel;
        return false;
    }
    m_channel = channel;
    return true;
}

// Whether the program that wrote the lock still runs. Its number may have gone to another program since
// (the runtime folder can outlive a reboot), so the executable's name must match too. Another user's
// process (the system service's) may be signalled by nobody, and its executable cannot be read.
std::optional<SingleInstance::Holder> SingleInstance::holder(const QString& folder)
{
    // Used only to read what the lock file says; it is not locked here.
    QLockFile lock(lockPath(folder));
    qint64 pid = 0;
    QString host, app;
    // Signal 0 is not delivered and only asks whether the process exists; EPERM means that it
    // does, under another user. Numbers below 1 are sorted out first, because kill() would take
    // them for process groups.
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return std::nullopt;
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    // If the lock was written by "sorvik" and its number now belongs to "bash", there is no
    // holder. When either name is unknown, the living process is enough.
    if (!exe.isEmpty() && !app.isEmpty() && QFileInfo(exe).fileName() != app)
        return std::nullopt;
    return Holder{pid, exe.isEmpty() ? app : QFileInfo(exe).fileName()};
}

// Tries to connect until timeoutMs has passed, which also covers a program that has the lock but
// does not listen yet. With no living holder it gives up after the first failed try.
RemoteReply SingleInstance::send(const QString& folder, const QList<RemoteCommand>& commands, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QString notRunning = QStringLiteral("Sorvik ei tööta.\n");
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(folder));
        // At least 1 ms, so that a deadline already past still allows a real attempt.
        if (!socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            if (!holder(folder))
                return {ExitCode::Failed, {}, notRunning};
            if (deadline.hasExpired())
                return {ExitCode::Failed, {}, QStringLiteral("Sorvik töötab, kuid ei vasta.\n")};
            QThread::msleep(50);
            continue;
        }
        socket.write(encodeRequest(commands));
        // A switch or a status takes the running program one event; a modal dialog there does not stop it.
        const QDeadlineTimer answerDeadline(answerMs);
        QByteArray line;
        // The reply may come in pieces. The loop ends with the newline, at the time limit, when
        // the connection closes, or when the line grows past maxLine.
        while (!line.endsWith('\n')) {
            if (!socket.waitForReadyRead(int(std::max<qint64>(1, answerDeadline.remainingTime()))))
                break;
            line += socket.readAll();
            if (line.size() > maxLine)
                break;
        }
        if (const auto reply = decodeReply(line))
            return *reply;
        // Closed unanswered: a flood made the program drop us before it read the request. It is asked again.
        if (line.isEmpty() && socket.state() != QLocalSocket::ConnectedState && !deadline.hasExpired()) {
            QThread::msleep(50);
            continue;
        }
        // A partial or unreadable reply also ends here and is not asked for again, because the
        // commands may have been carried out already.
        return {ExitCode::Failed, {}, QStringLiteral("Sorvik töötab, kuid ei vastanud päringule.\n")};
    }
}
