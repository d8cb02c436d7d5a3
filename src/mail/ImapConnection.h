#pragma once

#include "MailAccount.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

struct mailimap;
struct mailimap_fetch_att;
struct mailimap_msg_att_static;

// One IMAP connection through libetpan, blocking, for one worker thread at a time. It holds the
// account's connection rules in one place: implicit TLS or STARTTLS with the certificate chain
// verified and the host name checked before the password is sent; plain only to this machine.
// A failing step throws MailFailure with a description for the log. Also the base of a watcher that
// waits with IDLE (session() and hasIdle()).
class ImapConnection {
public:
    struct Limits {
        int connectSeconds = 20;
        int answerSeconds = 30;
    };

    ImapConnection() = default;
    ~ImapConnection();
    ImapConnection(const ImapConnection&) = delete;
    ImapConnection& operator=(const ImapConnection&) = delete;

    // Connects, secures and logs in; a refused login throws MailFailure::Reason::LogonRefused.
    void open(const MailAccount& account, const QString& password, Limits limits);
    // Selects the folder; its UIDVALIDITY is then known.
    void select(const QString& mailbox);
    // Logs out when connected and in a known state, within a few seconds; never throws.
    void close();
    // Closes without a goodbye (after a failure on the connection).
    void drop();

    bool isOpen() const { return m_imap != nullptr; }
    bool hasIdle() const;
    bool hasUidPlus() const;
    quint32 uidValidity() const { return m_uidValidity; }
    mailimap* session() const { return m_imap; }
    // Requests sent since open (a measure of round trips).
    int requests() const { return m_requests; }

    QList<quint32> searchUnseen();
    // Sizes of the messages, in the order of uids.
    QList<qint64> sizes(const QList<quint32>& uids);
    // One UID FETCH of BODY.PEEK[] for all of uids: \Seen stays as it is. Literals are read by their byte
    // count, so neither the size of a message nor the length of its lines matters.
    void fetchWhole(const QList<quint32>& uids, const std::function<void(quint32 uid, QByteArray raw)>& take);
    // Marks the messages \Deleted and removes exactly these (UID EXPUNGE when the server has UIDPLUS).
    void deleteMessages(const QList<quint32>& uids);

private:
    [[noreturn]] void fail(int code, const QString& what) const;
    void check(int code, const QString& what) const;
    void verifyPeer() const;
    // One UID FETCH of UID and wanted (taken over) for uids; visit sees each other attribute of ours.
    void uidFetch(const QList<quint32>& uids, mailimap_fetch_att* wanted,
                  const std::function<void(quint32 uid, const mailimap_msg_att_static* att)>& visit);

    mailimap* m_imap = nullptr;
    MailAccount m_account;
    quint32 m_uidValidity = 0;
    int m_requests = 0;
    bool m_greeted = false;        // the server's greeting was read
    mutable bool m_broken = false; // a request failed on the stream: its state is unknown
};

// libetpan writes without MSG_NOSIGNAL: a write to a connection the server closed would raise SIGPIPE
// and end the program. Blocked in the calling thread, the write fails with EPIPE instead.
void blockBrokenPipeSignal();
