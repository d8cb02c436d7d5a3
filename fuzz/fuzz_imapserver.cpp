// A server on loopback answers each command of a real poll from the input: the answers are separated
// by "|", the first is the greeting, and "$" stands for the tag of the command answered. After the
// last answer, or when the client waits on the server instead of sending, the server closes. The real
// ImapConnection must end every such talk with its results or a MailFailure: no crash, no hang.
#include "FuzzCheck.h"
#include "ImapConnection.h"
#include "MailClient.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int listener = -1;
quint16 listenPort = 0;
// a client that sends nothing this long is waiting for more of an answer: the script has ended
constexpr int stallMs = 20;

std::vector<std::string> answersOf(const uint8_t* data, size_t size)
{
    std::vector<std::string> answers(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '|')
            answers.emplace_back();
        else
            answers.back() += char(data[i]);
    }
    return answers;
}

void sendAll(int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

// One command line of the client, or false when it sent none in time or closed.
bool readLine(int fd, std::string& pending, std::string& line)
{
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, stallMs) != 1)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, size_t(n));
    }
}

void serve(const std::vector<std::string>& answers)
{
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
        return;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    sendAll(fd, answers[0]);
    std::string pending, line;
    for (size_t step = 1; step < answers.size() && readLine(fd, pending, line); ++step) {
        const std::string tag = line.substr(0, line.find(' '));
        std::string answer;
        for (char c : answers[step])
            answer += c == '$' ? tag : std::string(1, c);
        sendAll(fd, answer);
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    FUZZ_CHECK(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(listener, 4) == 0 &&
               ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    listenPort = ntohs(address.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> answers = answersOf(data, size);
    std::thread server([&answers] { serve(answers); });
    MailAccount account;
    account.imapHost = QStringLiteral("127.0.0.1");
    account.imapPort = listenPort;
    account.imapSecurity = MailAccount::Plain;
    account.user = QStringLiteral("sorvik");
    QElapsedTimer took;
    took.start();
    {
        ImapConnection imap;
        try {
            imap.open(account, QStringLiteral("salasona"), {1, 1});
            imap.select(account.mailbox);
            const QList<quint32> uids = imap.searchUnseen();
            const QList<qint64> sizes = imap.sizes(uids);
            FUZZ_CHECK(sizes.size() == uids.size());
            imap.fetchWhole(uids, [&](quint32 uid, const QByteArray&) { FUZZ_CHECK(uids.contains(uid)); });
            imap.deleteMessages(uids);
        } catch (const MailFailure& failure) {
            FUZZ_CHECK(!failure.description.isEmpty());
        }
        imap.close();
        FUZZ_CHECK(!imap.isOpen());
    }
    server.join();
    // the answer limit of 1 s, the goodbye's, and the server's own wait: nothing near a hang
    FUZZ_CHECK(took.elapsed() < 10000);
    return 0;
}
