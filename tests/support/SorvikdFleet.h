#pragma once

#include "SorvikdInstance.h"

#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <vector>

// N sorvikd instances side by side, each in its own home with its own store, pty and box model. They are
// started together (each started process is waited for after all have been started, so N starts cost
// about one) and always stopped: the destructor kills whatever still runs.
class SorvikdFleet {
public:
    SorvikdFleet(int count, const QString& program, const QString& ptyLines)
    {
        for (int i = 0; i < count; ++i)
            m_instances.push_back(std::make_unique<SorvikdInstance>(program, ptyLines));
    }
    ~SorvikdFleet() { killAll(); }

    int size() const { return int(m_instances.size()); }
    SorvikdInstance& operator[](int i) { return *m_instances[size_t(i)]; }
    bool isValid() const
    {
        for (const auto& instance : m_instances)
            if (!instance->isValid())
                return false;
        return true;
    }

    // The same setting in every store.
    void storeAll(const QString& key, const QVariant& value)
    {
        for (const auto& instance : m_instances)
            instance->store(key, value);
    }
    // A setting of each instance's own.
    void storeEach(const QString& key, const std::function<QVariant(int)>& value)
    {
        for (int i = 0; i < size(); ++i)
            m_instances[size_t(i)]->store(key, value(i));
    }

    // Starts every instance and waits until each has latched its first frame.
    bool startAll(int timeoutMs = 30000)
    {
        for (const auto& instance : m_instances)
            if (!instance->launch())
                return false;
        return waitAll([](SorvikdInstance& i) { return i.box().latches > 0; }, timeoutMs);
    }
    // SIGTERM to all at once, then each is waited for; true when every one ended cleanly.
    bool stopAll(int timeoutMs = 10000)
    {
        for (const auto& instance : m_instances)
            if (instance->isRunning())
                ::kill(pid_t(instance->pid()), SIGTERM);
        bool clean = true;
        for (const auto& instance : m_instances)
            clean = instance->stop(timeoutMs) && clean;
        return clean;
    }
    void killAll()
    {
        for (const auto& instance : m_instances)
            instance->kill();
    }
    QList<qint64> pids() const
    {
        QList<qint64> out;
        for (const auto& instance : m_instances)
            out << instance->pid();
        return out;
    }

    // Turns of the event loop until ready(instance) holds for every instance, their wires replayed.
    bool waitAll(const std::function<bool(SorvikdInstance&)>& ready, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            bool all = true;
            for (const auto& instance : m_instances) {
                instance->replayWire();
                if (!instance->isRunning())
                    return false;
                all = all && ready(*instance);
            }
            if (all)
                return true;
            if (waited.elapsed() >= timeoutMs)
                return false;
            QTest::qWait(10);
        }
    }

private:
    std::vector<std::unique_ptr<SorvikdInstance>> m_instances;
};
