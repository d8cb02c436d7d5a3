/*
 * Builds one started program on simulated parts and opens its main window and dialogs together,
 * filled with long texts. The constructor first starts the program, then edits its table and the
 * main window's labels, and only then creates the dialogs over that state. Tests reach the result
 * through all() or window(), or through the public members. The instance owns everything, so the
 * widget pointers it hands out end with it.
 */
#pragma once

#include "AboutBox.h"
#include "AccountDialog.h"
#include "BoxSimulator.h"
#include "DialogHost.h"
#include "FakePrompts.h"
#include "LogViewer.h"
#include "MainWindow.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "MqttDialog.h"
#include "Program.h"
#include "ProgramTestAccess.h"
#include "SchematicWindow.h"
#include "SettingsDialog.h"
#include "TimesDialog.h"
#include "WebDialog.h"

#include <QTemporaryDir>
#include <memory>
#include <vector>

// Every window of the program at once, shown over a started program, with the widest texts they show in use.
struct AllWindows {
    // Declaration order matters here: program holds on to the members above it, and host needs
    // program and dir. The dialogs come last so that they are destroyed first; main is their Qt
    // parent and would otherwise delete them before their unique_ptr does.
    MemoryStore store;
    BoxSimulator box;
    FakePrompts prompts;
    ManualClock clock;
    MainWindow main;
    Program program{store, box, main, prompts, clock};
    QTemporaryDir dir;
    // Port numbers count from 1 but the device names from 0, so port 1 gives /dev/ttyS0.
    DialogHost host{program,
                    prompts,
                    dir.filePath(QStringLiteral("sorvik.log")),
                    &main,
                    {&store, [](int n) { return QStringLiteral("/dev/ttyS%1").arg(n - 1); }, nullptr, &store}};
    std::vector<std::unique_ptr<QWidget>> dialogs;

    AllWindows()
    {
        main.attach(program);
        main.showWindow();
        main.addTrayIcon();
        // Start-up runs before the edits below, so it cannot overwrite them.
        program.startUp();
        tableOf(program).MailEnabled = 1;
        main.setMailIconVisible(true);
        main.setPortLabel(QStringLiteral("4"));
        main.setClockLabel(QStringLiteral("23:58:58"));
        main.setDateLabel(QStringLiteral("28-12-2026"));
        main.setMqttStatus(MainWindow::MqttLook::Down, QStringLiteral("MQTT: ühendus puudub: maakler ei vasta"));
        // Names are indexed from 1 and carry three trailing blanks, as in "Väljund 4   ".
        for (int n = 1; n <= 8; ++n)
            tableOf(program).KeyName[n] = QStringLiteral("Väljund %1   ").arg(n);
        tableOf(program).EditedOutput = 3;
        dialogs.emplace_back(new SettingsDialog(host, &main));
        dialogs.emplace_back(new TimesDialog(program, prompts, &main));
        dialogs.emplace_back(new LogViewer(prompts, host.logPath(), &main));
        dialogs.emplace_back(new SchematicWindow(prompts, &main)); // 80 % of the screen in use
        dialogs.emplace_back(new AboutBox(&main));
        dialogs.emplace_back(new AccountDialog(MailAccount{}, QString(),
                                               QStringLiteral("Postkasti seaded puuduvad: täida väljad."), &main));
        WebSettings web;
        web.address = QStringLiteral("fe80::1234:5678:9abc:def0");
        web.certFile = QStringLiteral("/etc/ssl/certs/sorvik.example.ee.pem");
        dialogs.emplace_back(new WebDialog(web, prompts, &main));
        MqttSettings mqtt;
        mqtt.enabled = true;
        mqtt.host = QStringLiteral("maakler.kodu.example.net");
        mqtt.clientId = QStringLiteral("sorvik-pikk-masinanimi");
        mqtt.baseTopic = QStringLiteral("sorvik/pikk-masinanimi");
        mqtt.plainAllowed = true;
        dialogs.emplace_back(new MqttDialog(mqtt, true, &main));
        main.show();
        for (auto& d : dialogs)
            d->show();
    }

    QList<QWidget*> all()
    {
        QList<QWidget*> list{&main};
        for (auto& d : dialogs)
            list.append(d.get());
        return list;
    }

    // A window by its design name ("Sorvik", "Seaded", "Ajad" ...).
    QWidget* window(const QString& name)
    {
        // The first match wins, and an unknown name gives null, which the caller has to check.
        for (QWidget* w : all())
            if (w->objectName() == name)
                return w;
        return nullptr;
    }
};
