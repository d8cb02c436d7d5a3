#pragma once

#include "RemoteCommand.h"

#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

// Limits of the control socket: clients at once (the oldest idle one makes room), commands in one
// request, and the bytes of one reply.
namespace ControlLimits {
constexpr int maxClients = 32;
constexpr int maxCommands = 64;
constexpr qsizetype maxReplyBytes = 64 * 1024;
// Connections taken per accept window; the rest wait in the kernel's queue, so a flood cannot fill the
// time between two ticks with accepts.
constexpr int acceptsPerWindow = 32;
constexpr int acceptWindowMs = 10;
} // namespace ControlLimits

// The soft limit of open files raised to the hard one: a flood of clients must not starve accept().
void raiseFileLimit();

// One running program per user: a lock file says who runs, and a local socket beside it carries the
// requests of later starts to that program. Both live in a folder of the user's that no other user can
// create or change (userFolder()).
class SingleInstance {
public:
    enum class Claim { Ours, Taken, Failed };
    using Handler = std::function<RemoteReply(const QList<RemoteCommand>&)>;
    // The program that holds the lock: its process number and executable name ("sorvik", "sorvikd").
    struct Holder {
        qint64 pid = 0;
        QString program;
    };

    explicit SingleInstance(QString folder = defaultFolder());
    ~SingleInstance();

    // Takes the lock unless a live program holds it; a lock left by a killed program is taken over.
    Claim claim();
    // Why the last claim() failed.
    QString errorText() const { return m_error; }
    // Who holds the lock taken by another program; nothing when no live program does.
    std::optional<Holder> holder() const { return holder(m_folder); }
    static std::optional<Holder> holder(const QString& folder);
    // Answers later starts on the event loop; needs the application object. The server is a child of
    // the application, so it goes with it. With groupAccess, members of the folder's group may connect
    // too (the system service's folder); otherwise only this user.
    bool listen(Handler handler, bool groupAccess = false);

    // A later start: passes the commands to the running program and returns its answer. The running
    // program may still be on its way to listening, so a refused connection is retried while a live
    // program holds the lock, up to timeoutMs.
    static RemoteReply send(const QString& folder, const QList<RemoteCommand>& commands, int timeoutMs = 5000);

    QString lockPath() const;
    QString socketPath() const;
    static QString lockPath(const QString& folder);
    static QString socketPath(const QString& folder);
    // The user's folder for the lock and the socket, the same whatever the environment: $XDG_RUNTIME_DIR
    // when it is the user's own and 0700, else /run/user/<uid> when it is, else ~/.cache/sorvik (made
    // 0700). A folder that another user owns or may write is refused: path empty, problem says why.
    struct Folder {
        QString path;
        QString problem;
    };
    static Folder userFolder();
    static QString defaultFolder() { return userFolder().path; }
    // Where the system service (sorvikd under systemd, RuntimeDirectory=sorvik) answers.
    static QString systemFolder();
    // A service's folder: the one systemd made for it ($RUNTIME_DIRECTORY), else the user's.
    static QString serviceFolder();

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QPointer<QObject> m_channel;
    QString m_error;
};

// The channel's wire form: one JSON line each way.
QByteArray encodeRequest(const QList<RemoteCommand>& commands);
std::optional<QList<RemoteCommand>> decodeRequest(const QByteArray& line);
QByteArray encodeReply(const RemoteReply& reply);
std::optional<RemoteReply> decodeReply(const QByteArray& line);
