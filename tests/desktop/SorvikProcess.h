#pragma once

#include "PrivateHome.h"
#include "ProcessResult.h"
#include "StoreFileRun.h"
#include "StoreLayout.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// The real program in a home of its own: config, data and runtime folders in a temporary directory, the
// serial ports mapped to paths that do not exist, headless.
struct SorvikHome {
    using Result = ProcessResult;

    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A command that runs the program (setpriv as another user); empty: the program itself.
    QStringList wrapper;

    SorvikHome()
    {
        makePrivateHome(root, env, {"run", "config", "data"});
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }

    QString path(const QString& relative) const { return root.filePath(relative); }
    QString storePath() const { return path("config/Sorvik/Sorvik.conf"); }
    QString logPath() const { return path("data/Sorvik/sorvik.log"); }
    QString oldLogPath() const { return path("data/Sorvik/Sorvik/sorvik.log"); }
    QString lockPath() const { return path("run/sorvik.lock"); }
    QString socketPath() const { return path("run/sorvik.socket"); }

    // A store as a complete earlier run left it, so start-up shows no notice.
    void prepareStore(const QList<std::pair<QString, QString>>& settings = {})
    {
        {
            StoreFileRun earlier(storePath());
            QSettingsStore& store = earlier.store;
            for (int n = 1; n <= 4; ++n)
                store.write(Sections::Ports, QStringLiteral("Com%1").arg(n), path(QStringLiteral("no-port-%1").arg(n)));
            for (const auto& [key, value] : settings)
                store.write(Sections::Settings, key, value);
            store.flush();
        }
        QVERIFY(QFile::exists(storePath()));
    }

    QString stored(const QString& section, const QString& key) const
    {
        QSettings s(storePath(), QSettings::IniFormat);
        return s.value(section + "/" + key).toString();
    }

    void configure(QProcess& p, const QStringList& arguments) const
    {
        p.setProcessEnvironment(env);
        if (wrapper.isEmpty()) {
            p.setProgram(QStringLiteral(SORVIK_EXE));
            p.setArguments(arguments);
            return;
        }
        p.setProgram(wrapper.first());
        p.setArguments(wrapper.mid(1) + QStringList{QStringLiteral(SORVIK_EXE)} + arguments);
    }

    Result run(const QStringList& arguments) const
    {
        QProcess p;
        configure(p, arguments);
        p.start();
        return finishProcess(p, 60000);
    }

    // Starts the program and waits until it answers requests.
    bool start(QProcess& p, const QStringList& arguments = {},
               QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) const
    {
        configure(p, arguments);
        p.setProcessChannelMode(channels);
        p.start();
        if (!p.waitForStarted())
            return false;
        for (int i = 0; i < 600; ++i) {
            if (p.state() != QProcess::Running)
                return false;
            if (run({"--status"}).exitCode == 0)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    static void stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.kill();
        p.waitForFinished();
    }
};
