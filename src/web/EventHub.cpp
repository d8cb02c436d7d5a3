/*
 * Gives each client a bounded queue of text and lets its own thread wait on it. publish() appends
 * to every queue through push(), and next() blocks until something is there, then hands over all
 * of it joined in order. The hub and each client have a mutex of their own; where both are held,
 * the hub's is taken first. A client once closed stays closed.
 */
#include "EventHub.h"

#include <algorithm>

bool EventHub::Client::next(std::string& out, std::chrono::milliseconds quiet)
{
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, quiet, [this] { return m_closed || !m_queue.empty(); });
    // Tested before the queue, so that a client closed while it waited ends instead of getting one
    // more comment line.
    if (m_closed)
        return false;
    out.clear();
    if (m_queue.empty()) {
        // keeps proxies from closing a quiet stream
        out = ": \n\n";
        return true;
    }
    for (const std::string& text : m_queue)
        out += text;
    m_queue.clear();
    m_bytes = 0;
    return true;
}

bool EventHub::Client::dropped() const
{
    const std::lock_guard lock(m_mutex);
    return m_closed;
}

bool EventHub::Client::push(const std::string& text)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        // A text that brings the total to exactly 262144 bytes still fits; one byte more drops the
        // client and all it had waiting.
        if (m_bytes + text.size() > MaxQueuedBytes) {
            m_closed = true;
            m_queue.clear();
            m_bytes = 0;
        } else {
            m_queue.push_back(text);
            m_bytes += text.size();
        }
    }
    m_ready.notify_one();
    return !dropped();
}

void EventHub::Client::close()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
        m_bytes = 0;
    }
    m_ready.notify_all();
}

std::shared_ptr<EventHub::Client> EventHub::add(const std::string& first)
{
    const std::lock_guard lock(m_mutex);
    if (m_closed || m_clients.size() >= MaxClients)
        return {};
    auto client = std::make_shared<Client>();
    if (!first.empty())
        client->push(first);
    m_clients.push_back(client);
    return client;
}

void EventHub::remove(const std::shared_ptr<Client>& client)
{
    client->close();
    const std::lock_guard lock(m_mutex);
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
}

void EventHub::publish(const std::string& text)
{
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_clients, [&text](const std::shared_ptr<Client>& c) { return !c->push(text); });
}

void EventHub::close()
{
    // Swapped out under the lock and closed after it; add() refuses newcomers from then on by
    // m_closed.
    std::vector<std::shared_ptr<Client>> clients;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        clients.swap(m_clients);
    }
    for (const auto& c : clients)
        c->close();
}

void EventHub::open()
{
    const std::lock_guard lock(m_mutex);
    m_closed = false;
}

std::size_t EventHub::clientCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_clients.size();
}
