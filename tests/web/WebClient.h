#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// A real HTTP client on a thread of its own, so that the Qt thread of the test (the program's) keeps
// turning while a request waits for it.
struct WebAnswer {
    // Stays false, with status 0, when no response came at all; an HTTP error such as 401 still
    // counts as reached.
    bool reached = false;
    int status = 0;
    httplib::Headers headers;
    std::string body;

    std::string header(const std::string& name) const
    {
        // httplib compares header names without regard to case; a missing header and an empty one
        // both give an empty string.
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    QString text() const { return QString::fromStdString(body); }
};

struct WebRequest {
    std::string method = "GET";
    std::string path = "/";
    std::string body;
    httplib::Headers headers;
};

class WebClient {
public:
    // An empty caFile means plain HTTP, otherwise HTTPS checked against that file.
    explicit WebClient(int port, std::string caFile = {}) : m_port(port), m_caFile(std::move(caFile)) {}

    WebAnswer call(const WebRequest& request) const
    {
        WebAnswer answer;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            answer = send(request);
            done = true;
        });
        QElapsedTimer waited;
        waited.start();
        // The 20 s bound lies above the 15 s read timeout of client(), so a silent server normally
        // ends the request before the loop gives up.
        while (!done && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The worker writes to this frame's answer and reads the caller's request, so neither may
        // go before the join.
        worker.join();
        return answer;
    }

    WebAnswer get(const std::string& path, httplib::Headers headers = {}) const
    {
        return call({"GET", path, {}, std::move(headers)});
    }
    WebAnswer post(const std::string& path, const std::string& body, httplib::Headers headers = {}) const
    {
        return call({"POST", path, body, std::move(headers)});
    }

    std::unique_ptr<httplib::ClientImpl> client() const
    {
        std::unique_ptr<httplib::ClientImpl> c;
        if (m_caFile.empty()) {
            c = std::make_unique<httplib::ClientImpl>("127.0.0.1", m_port);
        } else {
            auto ssl = std::make_unique<httplib::SSLClient>("127.0.0.1", m_port);
            ssl->set_ca_cert_path(m_caFile.c_str());
            ssl->enable_server_certificate_verification(true);
            c = std::move(ssl);
        }
        c->set_read_timeout(15, 0);
        c->set_keep_alive(false);
        return c;
    }

private:
    WebAnswer send(const WebRequest& r) const
    {
        auto c = client();
        httplib::Request req;
        req.method = r.method;
        req.path = r.path;
        req.headers = r.headers;
        req.body = r.body;
        if (!r.body.empty() && !req.has_header("Content-Type"))
            req.set_header("Content-Type", "application/json");
        WebAnswer answer;
        // an event stream never ends: its headers and first bytes are enough here
        req.response_handler = [&answer](const httplib::Response& res) {
            // Set before any body arrives: content_receiver needs the Content-Type, and a send it
            // cuts short returns an error although the response was good.
            answer.reached = true;
            answer.status = res.status;
            answer.headers = res.headers;
            return true;
        };
        req.content_receiver = [&answer](const char* data, size_t size, uint64_t, uint64_t) {
            answer.body.append(data, size);
            // False cancels the transfer after the first piece of an event stream; other bodies
            // are read to the end.
            return answer.header("Content-Type").rfind("text/event-stream", 0) != 0;
        };
        httplib::Response res;
        httplib::Error error = httplib::Error::Success;
        if (c->send(req, res, error)) {
            // A response without a body, such as 204, can complete without the handler being
            // called.
            answer.reached = true;
            answer.status = res.status;
            answer.headers = res.headers;
        }
        return answer;
    }

    int m_port;
    std::string m_caFile;
};

// An event stream read on a thread of its own until stopped.
class EventStream {
public:
    EventStream(const WebClient& client, httplib::Headers headers)
    {
        m_client = client.client();
        m_thread = std::thread([this, headers] {
            httplib::ClientImpl* c = m_client.get();
            // Replaces the 15 s of client(), which a quiet stream could exceed.
            c->set_read_timeout(60, 0);
            httplib::Request req;
            req.method = "GET";
            req.path = "/api/v1/events";
            req.headers = headers;
            req.response_handler = [this](const httplib::Response& res) {
                m_status = res.status;
                return true;
            };
            req.content_receiver = [this](const char* data, size_t size, uint64_t, uint64_t) {
                const std::lock_guard lock(m_mutex);
                m_text.append(data, size);
                return !m_stop.load();
            };
            httplib::Response res;
            httplib::Error error = httplib::Error::Success;
            c->send(req, res, error);
            m_ended = true;
        });
    }
    ~EventStream()
    {
        m_stop = true;
        // a quiet stream sends nothing for 15 s: its socket is shut instead of waited for
        m_client->stop();
        m_thread.join();
    }
    QString text() const
    {
        const std::lock_guard lock(m_mutex);
        return QString::fromStdString(m_text);
    }
    // The data lines of the events of that name, in order.
    QStringList events(const QString& name) const
    {
        QStringList found;
        const QStringList blocks = text().split(QStringLiteral("\n\n"));
        // The piece after the last blank line is left out, being empty or an event still arriving:
        // "event: a\ndata: 1\n\nevent: b\nda" yields only "1".
        for (qsizetype i = 0; i + 1 < blocks.size(); ++i) {
            const QString& b = blocks[i];
            // The line break after the name keeps "out" from matching "output".
            if (b.startsWith(QStringLiteral("event: ") + name + QLatin1Char('\n')))
                found << b.section(QStringLiteral("\ndata: "), 1);
        }
        return found;
    }
    int status() const { return m_status; }
    bool ended() const { return m_ended; }
    // Seen only when the next bytes arrive; the destructor also shuts the socket.
    void stop() { m_stop = true; }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_ended = false;
    std::atomic<int> m_status = 0;
    std::unique_ptr<httplib::ClientImpl> m_client;
    std::thread m_thread;
};
