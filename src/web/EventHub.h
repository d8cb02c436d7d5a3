#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The event-stream clients and what waits to be sent to each. The Qt thread only appends (under a lock
// that a client's thread holds just to take its queue), so a slow or stuck client never makes it wait;
// a client whose queue outgrows its bound is dropped instead of growing without end.
class EventHub {
public:
    static constexpr std::size_t MaxClients = 200;
    static constexpr std::size_t MaxQueuedBytes = 256 * 1024;

    class Client {
    public:
        // The next text to send: everything queued, or a comment line after quiet; false once the
        // client is dropped or the server ends.
        bool next(std::string& out, std::chrono::milliseconds quiet);
        bool dropped() const;

    private:
        friend class EventHub;
        // false: the bound is passed and the client dropped
        bool push(const std::string& text);
        void close();

        mutable std::mutex m_mutex;
        std::condition_variable m_ready;
        std::deque<std::string> m_queue;
        std::size_t m_bytes = 0;
        bool m_closed = false;
    };

    // A new client with its first texts queued; none when the hub is full or closed.
    std::shared_ptr<Client> add(const std::string& first);
    void remove(const std::shared_ptr<Client>& client);
    // To every client.
    void publish(const std::string& text);
    // Drops every client and takes no more (the server ends).
    void close();
    // Takes clients again (the server starts anew).
    void open();
    std::size_t clientCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Client>> m_clients;
    bool m_closed = false;
};
