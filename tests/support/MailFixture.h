#pragma once

#include "EventLog.h"
#include "FakeMailbox.h"
#include "MailControl.h"
#include "ProgramFixture.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

// Waits for a task with the event loop running and rethrows what it threw (QCoro::waitFor would hang).
inline void runTask(QCoro::Task<void>&& task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

// A started program with mail control on the fake mailbox; logging on, replies to boss@example.ee.
struct MailFixture : ProgramFixture {
    QTemporaryDir dir;
    FakeMailbox mailbox;
    EventLog log{program.table(), clock, dir.filePath(QStringLiteral("sorvik.log"))};
    MailControl mail{program, store, clock, mailbox, log};
    // as Application wires it: the mail timer's minutes reach the countdown
    QMetaObject::Connection mailTimer =
        QObject::connect(&program, &Program::mailPollDue, &program, [this] { mail.onPostiKellTick(); });

    MailFixture()
    {
        prepareCompleteStore();
        store.set("Seaded", "Logi", "1");
        store.set("Seaded", "PrefAdrText", "boss@example.ee");
        start();
        store.writeLog.clear();
    }

    void poll() { runTask(mail.RunMailPoll()); }

    QByteArray logBytes() const
    {
        QFile f(log.path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString logText() const { return decodeLogBytes(logBytes()); }

    // One log line as written at the fixture clock's present moment.
    QString line(const QString& text) const
    {
        return clock.now().toString(QStringLiteral("MM-dd-yyyy; HH:mm:ss; ")) + text + QStringLiteral("\r\n");
    }
    bool sectionsWritten() const
    {
        for (const char* s : {"Mode", "Juhtimine", "Initsialiseeritud", "Sisseajad", "Väljaajad"})
            if (!store.writeLog.contains(QString::fromUtf8(s)))
                return false;
        return true;
    }
};
