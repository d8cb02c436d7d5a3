#pragma once

#include "DialogHost.h"
#include "ProgramFixture.h"

#include <QMap>
#include <QTemporaryDir>

// A started program whose sub-dialogs are scripted by the test.
struct DialogFixture : ProgramFixture {
    struct Host : DialogHost {
        using DialogHost::DialogHost;
        std::function<void()> onTimes, onLogViewer, onSchematic;
        int timesOpened = 0;
        void times() override
        {
            ++timesOpened;
            if (onTimes)
                onTimes();
        }
        void logViewer() override
        {
            if (onLogViewer)
                onLogViewer();
        }
        void schematic() override
        {
            if (onSchematic)
                onSchematic();
        }
    };

    QTemporaryDir dir;
    // The devices this machine names for the port numbers; none unless a test adds them.
    QMap<int, QString> portDevices;
    Host host;

    explicit DialogFixture(Autostart* autostart = nullptr)
        : host(program, prompts, dir.filePath(QStringLiteral("sorvik.log")), nullptr,
               {nullptr, [this](int n) { return portDevices.value(n); }, autostart})
    {
        prepareCompleteStore();
        start();
        store.writeLog.clear();
        store.writeCount = 0;
    }
};
