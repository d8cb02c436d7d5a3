#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>

namespace {
// A request is a handful of commands; anything longer is not one of ours.
constexpr qsizetype maxLine = 64 * 1024;
constexpr int idleClientMs = 10000;
constexpr int answerMs = 10000;
} // namespace

QByteArray encodeRequest(const QList<RemoteCommand>& commands)
{
    QJsonArray list;
    for (const RemoteCommand& c : commands) {
        QJsonObject o{{QStringLiteral("command"), c.name()}};
        if (c.kind == RemoteCommand::Kind::On || c.kind == RemoteCommand::Kind::Off)
            o.insert(QStringLiteral("output"), c.output);
        list.append(o);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("commands"), list}}).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QList<RemoteCommand>> decodeRequest(const QByteArray& line)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("commands")).isArray())
        return std::nullopt;
    QList<RemoteCommand> commands;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("commands")).toArray()) {
        const QJsonObject o = v.toObject();
        const auto c = RemoteCommand::fromName(o.value(QStringLiteral("command")).toString(),
                                               o.value(QStringLiteral("output")).toInt());
        if (!c)
            return std::nullopt;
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

SingleInstance::~SingleInstance()
{
    delete m_server.data();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::defaultFolder() { return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); }

QString SingleInstance::systemFolder()
{
    const QString folder = qEnvironmentVariable("SORVIK_SYSTEM_RUNTIME_DIR");
    return folder.isEmpty() ? QStringLiteral("/run/sorvik") : folder;
}

QString SingleInstance::serviceFolder()
{
    // systemd lists one folder per RuntimeDirectory= entry, separated by colons
    const QString given = qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    return given.isEmpty() ? defaultFolder() : given;
}

QString SingleInstance::lockPath(const QString& folder) { return folder + QStringLiteral("/sorvik.lock"); }

QString SingleInstance::socketPath(const QString& folder) { return folder + QStringLiteral("/sorvik.socket"); }

QString SingleInstance::lockPath() const { return lockPath(m_folder); }

QString SingleInstance::socketPath() const { return socketPath(m_folder); }

SingleInstance::Claim SingleInstance::claim()
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("kausta \"%1\" ei saa luua").arg(m_folder);
        return Claim::Failed;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Held for the whole run: never stale by age, only when its program is gone.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Claim::Ours;
    if (m_lock->error() == QLockFile::LockFailedError)
        return Claim::Taken;
    m_error = QStringLiteral("lukufaili \"%1\" ei saa luua").arg(lockPath());
    return Claim::Failed;
}

bool SingleInstance::listen(Handler handler, bool groupAccess)
{
    if (!m_lock || !m_lock->isLocked() || m_server)
        return false;
    // Only the holder of the lock gets here, so a socket file still there was left by a killed program.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(QCoreApplication::instance());
    m_server->setSocketOptions(groupAccess ? QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption
                                           : QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        m_error = m_server->errorString();
        delete m_server.data();
        return false;
    }
    QLocalServer* server = m_server;
    QObject::connect(server, &QLocalServer::newConnection, server, [server, handler] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(idleClientMs, socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, handler] {
                if (socket->property("answered").toBool())
                    return;
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > maxLine)
                        socket->abort();
                    return;
                }
                socket->setProperty("answered", true);
                const auto commands = decodeRequest(socket->readLine(maxLine));
                const RemoteReply reply =
                    commands ? handler(*commands)
                             : RemoteReply{ExitCode::Failed, {}, QStringLiteral("Sorvik ei mõistnud päringut.\n")};
                socket->write(encodeReply(reply));
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

// Whether the program that wrote the lock still runs. Its number may have gone to another program since
// (the runtime folder can outlive a reboot), so the executable's name must match too. Another user's
// process (the system service's) may be signalled by nobody, and its executable cannot be read.
std::optional<SingleInstance::Holder> SingleInstance::holder(const QString& folder)
{
    QLockFile lock(lockPath(folder));
    qint64 pid = 0;
    QString host, app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return std::nullopt;
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty() && !app.isEmpty() && QFileInfo(exe).fileName() != app)
        return std::nullopt;
    return Holder{pid, exe.isEmpty() ? app : QFileInfo(exe).fileName()};
}

RemoteReply SingleInstance::send(const QString& folder, const QList<RemoteCommand>& commands, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QString notRunning = QStringLiteral("Sorvik ei tööta.\n");
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath(folder));
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        if (!holder(folder))
            return {ExitCode::Failed, {}, notRunning};
        if (deadline.hasExpired())
            return {ExitCode::Failed, {}, QStringLiteral("Sorvik töötab, kuid ei vasta.\n")};
        QThread::msleep(50);
    }
    socket.write(encodeRequest(commands));
    // A switch or a status takes the running program one event; a modal dialog there does not stop it.
    const QDeadlineTimer answerDeadline(answerMs);
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, answerDeadline.remainingTime()))))
            break;
        line += socket.readAll();
        if (line.size() > maxLine)
            break;
    }
    if (const auto reply = decodeReply(line))
        return *reply;
    return {ExitCode::Failed, {}, QStringLiteral("Sorvik töötab, kuid ei vastanud päringule.\n")};
}
