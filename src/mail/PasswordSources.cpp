#include "PasswordSources.h"

#include "Notices.h"
#include "SettingsStore.h"
#include "StoreKeys.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <qcoro/qcorotimer.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Title = QStringLiteral("Sorvik");

// What a secret file gave: the password, or why it was not used (empty when it is simply not there).
struct SecretRead {
    std::optional<QString> password;
    QString problem;
};

SecretRead refused(const QString& problem) { return {std::nullopt, problem}; }

QString unreadable(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("faili ei saa lugeda (lugemisõigus puudub)");
    case ENOTDIR:
        return QStringLiteral("faili ei saa lugeda (tee mõni osa ei ole kaust)");
    default:
        return QStringLiteral("faili ei saa lugeda (süsteemi viga %1)").arg(error);
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The content of an open regular file, at most MaxBytes of it; one line end is not part of the password.
SecretRead readContent(int fd)
{
    QByteArray bytes(PasswordSources::MaxBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            bytes.fill('\0');
            return refused(unreadable(error));
        }
        if (n == 0)
            break;
        got += n;
    }
    SecretRead read;
    if (got > PasswordSources::MaxBytes)
        read.problem = QStringLiteral("fail on pikem kui %1 baiti").arg(PasswordSources::MaxBytes);
    else {
        qsizetype size = got;
        if (size > 0 && bytes[size - 1] == '\n')
            --size;
        if (size > 0 && bytes[size - 1] == '\r' && size < got)
            --size;
        if (size == 0)
            read.problem = QStringLiteral("fail on tühi");
        else
            read.password = QString::fromUtf8(bytes.constData(), size);
    }
    bytes.fill('\0'); // no copy of the secret is left behind in freed memory
    return read;
}

// systemd made the credential for this service alone: read as it is; not there is not a problem.
SecretRead readCredential(const QString& path)
{
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0)
        return errno == ENOENT ? SecretRead{} : refused(unreadable(errno));
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        return refused(unreadable(errno));
    if (!S_ISREG(st.st_mode))
        return refused(QStringLiteral("see ei ole tavaline fail"));
    return readContent(file.fd());
}

// A file the user made: a regular file of the effective user that nobody else may read or write, as ssh
// and pgpass demand of secrets. A symbolic link is not followed, even to a file of one's own.
SecretRead readPrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const QString link = QStringLiteral("see on sümboolne link (linke ei järgita)");
    struct stat st {};
    // looked at before it is opened: opening a device or a FIFO could block or do something
    if (::lstat(native.constData(), &st) != 0)
        return refused(errno == ENOENT ? QStringLiteral("faili ei ole") : unreadable(errno));
    if (S_ISLNK(st.st_mode))
        return refused(link);
    if (!S_ISREG(st.st_mode))
        return refused(QStringLiteral("see ei ole tavaline fail"));
    // ... and checked again on the descriptor read from, in case the path changed in between
    const Descriptor file(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0)
        return refused(errno == ELOOP ? link : errno == ENOENT ? QStringLiteral("faili ei ole") : unreadable(errno));
    if (::fstat(file.fd(), &st) != 0)
        return refused(unreadable(errno));
    if (!S_ISREG(st.st_mode))
        return refused(QStringLiteral("see ei ole tavaline fail"));
    if (st.st_uid != ::geteuid())
        return refused(QStringLiteral("faili omanik on teine kasutaja (uid %1, programmi kasutaja uid %2)")
                           .arg(st.st_uid)
                           .arg(::geteuid()));
    if ((st.st_mode & 077) != 0)
        return refused(QStringLiteral("grupil või teistel kasutajatel on faili õigusi (õigused %1); "
                                      "jäta need ainult omanikule (chmod 600)")
                           .arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0')));
    return readContent(file.fd());
}

} // namespace

template <typename T> struct PasswordSources::Pending {
    QString key;
    std::optional<T> answer;
    // Fires at the limit, or at once when the answer has come.
    QTimer wake;

    // Asks through ask() and keeps the answer here, whenever it comes; the request runs on by itself.
    template <typename Ask> static std::shared_ptr<Pending> start(QString key, Ask ask)
    {
        auto pending = std::make_shared<Pending>();
        pending->key = std::move(key);
        pending->wake.setSingleShot(true);
        [](std::shared_ptr<Pending> p, Ask ask) -> QCoro::Task<void> {
            T answer = co_await ask(p->key);
            p->answer = std::move(answer);
            p->wake.start(0);
        }(pending, std::move(ask));
        return pending;
    }

    // The answer if it comes within the limit.
    QCoro::Task<std::optional<T>> within(std::chrono::milliseconds limit)
    {
        if (!answer) {
            wake.start(limit);
            co_await wake;
        }
        co_return answer;
    }
};

PasswordSources::Secret PasswordSources::mailSecret()
{
    return {CredentialName, Sections::Account, AccountKeys::PasswordFile, QStringLiteral("Meilikonto paroolifaili"),
            QStringLiteral("Meilikonto parool")};
}

PasswordSources::PasswordSources(SettingsStore& store, PasswordStore& keyring, Notices& notices,
                                 QString credentialsDirectory, std::chrono::milliseconds keyringLimit, Secret secret)
    : m_store(store), m_keyring(keyring), m_notices(notices), m_credentialsDirectory(std::move(credentialsDirectory)),
      m_keyringLimit(keyringLimit), m_secret(std::move(secret))
{}

PasswordSources::~PasswordSources() = default;

void PasswordSources::keyringSilent()
{
    if (m_silenceTold)
        return;
    m_silenceTold = true;
    m_notices.message(Notices::Icon::Warning, Title,
                      QStringLiteral("Võtmehoidja ei vastanud %1 sekundi jooksul (ta ootab ehk, et keegi vastaks "
                                     "tema küsimusele); seni loetakse, et võtmehoidjat pole. Järgmisi kordi ei "
                                     "teatata.")
                          .arg(m_keyringLimit.count() / 1000.0));
}

std::optional<QString> PasswordSources::fromCredential()
{
    if (m_credentialsDirectory.isEmpty())
        return std::nullopt;
    const QString path = QDir(m_credentialsDirectory).filePath(m_secret.credentialName);
    SecretRead read = readCredential(path);
    if (!read.problem.isEmpty())
        m_notices.message(Notices::Icon::Critical, Title,
                          QStringLiteral("Süsteemi volitust %1 ei kasutata: %2").arg(path, read.problem));
    return std::move(read.password);
}

std::optional<QString> PasswordSources::fromPasswordFile()
{
    const QString path = m_store.read(m_secret.fileSection, m_secret.fileKey);
    if (path.isEmpty())
        return std::nullopt;
    SecretRead read = readPrivateFile(path);
    if (!read.problem.isEmpty())
        m_notices.message(Notices::Icon::Critical, Title,
                          QStringLiteral("%1 %2 ei kasutata: %3").arg(m_secret.fileWhat, path, read.problem));
    return std::move(read.password);
}

QCoro::Task<std::optional<QString>> PasswordSources::storedPassword(const QString& key)
{
    if (std::optional<QString> password = fromCredential())
        co_return password;
    using Lookup = Pending<std::optional<QString>>;
    std::shared_ptr<Lookup> lookup = m_unansweredLookup;
    if (!lookup || lookup->key != key)
        lookup = Lookup::start(key, [this](const QString& k) { return m_keyring.storedPassword(k); });
    const std::optional<std::optional<QString>> answered = co_await lookup->within(m_keyringLimit);
    if (answered) {
        m_unansweredLookup.reset();
        m_silenceTold = false;
        if (*answered && !(*answered)->isEmpty())
            co_return *answered;
    } else {
        m_unansweredLookup = lookup;
        keyringSilent();
    }
    if (std::optional<QString> password = fromPasswordFile())
        co_return password;
    if (m_reportMissing)
        m_notices.message(
            Notices::Icon::Warning, Title,
            QStringLiteral("%1 puudub: seda ei leitud süsteemi volitusest (%2), "
                           "võtmehoidjast ega paroolifailist (%3/%4)")
                .arg(m_secret.passwordWhat, m_secret.credentialName, m_secret.fileSection, m_secret.fileKey));
    co_return std::nullopt;
}

QCoro::Task<bool> PasswordSources::storePassword(const QString& key, const QString& password)
{
    // a keyring that takes no answer in time has not taken it: the password stays for this run
    std::shared_ptr<Pending<bool>> store =
        Pending<bool>::start(key, [this, password](const QString& k) { return m_keyring.storePassword(k, password); });
    const std::optional<bool> stored = co_await store->within(m_keyringLimit);
    if (!stored)
        keyringSilent();
    co_return stored.value_or(false);
}
