#pragma once

// Every open of one file by another process waits at this gate until the gate lets it through: a
// fanotify permission event (FAN_OPEN_PERM), answered on a thread of the gate's own. Holding one answer
// back holds the opener inside open(), with everything it did before done. Needs CAP_SYS_ADMIN.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>

class OpenGate {
public:
    explicit OpenGate(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::Append)) {
            m_error = file.errorString();
            return;
        }
        file.close();
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (m_fd < 0 ||
            ::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, QFile::encodeName(path).constData()) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~OpenGate()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    bool isValid() const { return m_thread.joinable(); }
    QString error() const { return m_error; }

    // The n-th open by another process (from 1) waits until holdAt() moves on; 0 lets every open pass.
    void holdAt(int n)
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = n;
    }
    // The held open has come and waits.
    bool holding() const
    {
        std::lock_guard lock(m_mutex);
        return m_held >= 0;
    }
    int opens() const
    {
        std::lock_guard lock(m_mutex);
        return m_opens;
    }

private:
    void answer(int eventFd)
    {
        const fanotify_response response{eventFd, FAN_ALLOW};
        // a process killed meanwhile has no open to let through: the kernel refuses the answer
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &response, sizeof response);
        ::close(eventFd);
    }

    void run()
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_held >= 0 && (m_stopping || m_holdAt != m_opens)) {
                    answer(m_held);
                    m_held = -1;
                }
                if (m_stopping)
                    return;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t left = ::read(m_fd, buffer, sizeof buffer);
            for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); left > 0 && FAN_EVENT_OK(e, left);
                 e = FAN_EVENT_NEXT(e, left)) {
                if (e->fd < 0)
                    continue;
                std::lock_guard lock(m_mutex);
                // the test's own reads of the file are not counted
                if (e->pid != ::getpid() && ++m_opens == m_holdAt && m_held < 0) {
                    m_held = e->fd;
                    continue;
                }
                answer(e->fd);
            }
        }
    }

    int m_fd = -1;
    QString m_error;
    mutable std::mutex m_mutex;
    bool m_stopping = false;
    int m_holdAt = 0;
    int m_opens = 0;
    int m_held = -1;
    std::thread m_thread;
};
