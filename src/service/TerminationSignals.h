#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as an event on the Qt thread, read from a signalfd. block() must run before any
// thread starts, so that every thread inherits the blocked mask and no thread dies of the default action.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    static void block();
    // "SIGTERM", "SIGINT", "SIGHUP".
    static QString name(int signal);

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isValid() const { return m_fd >= 0; }

Q_SIGNALS:
    // The signal's number: SIGTERM, SIGINT or SIGHUP.
    void received(int signal);

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
