#pragma once

#include <QProcess>
#include <QString>

// What a program run to its end left: its exit code (−1 when it did not end, or crashed) and its output.
struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits for a started program to end, killing it after ms.
inline ProcessResult finishProcess(QProcess& p, int ms)
{
    ProcessResult r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Ends a test's server: SIGTERM, and SIGKILL for one that does not go within 8 s.
inline void endProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(8000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}
