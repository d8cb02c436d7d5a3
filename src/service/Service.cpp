/*
 * Wires the program logic, the event log, mail control, the shell's requests and the web server
 * together through connections made in the constructor. Signals of the program end as log entries
 * or mail polls, and the web server's signals reach the same log. The IDLE watcher, the MQTT link
 * and the zone check are added by calls of their own. start() runs the program's start-up and then
 * the web server, and the destructor cuts the mail signals before the members go.
 */
#include "Service.h"

#include <QCoreApplication>

void Service::configure()
{
    QCoreApplication::setApplicationName(QStringLiteral("Sorvik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Sorvik"));
}

Service::Service(SettingsStore& store, ModemLines& lines, Clock& clock, MailClient& mailClient, MainDisplay& display,
                 Notices& notices, WindowRequests* requests, const QString& logPath)
    : program(store, lines, display, notices, clock, requests), log(program.table(), clock, logPath),
      mail(program, store, clock, mailClient, log), remote(program,
                                                           [this] {
                                                               // Looked up at each request, so a function set after
                                                               // construction still counts; without one the request
                                                               // gets false.
                                                               if (!showRequested)
                                                                   return false;
                                                               showRequested();
                                                               return true;
                                                           }),
      web(program, store, clock, logPath)
{
    remote.setWebPassword([this](const QString& hash) { return web.setPasswordHash(hash); });
    QObject::connect(&web, &WebServer::started, &program,
                     [this](const QString& url) { log.WriteLogEntry(LogEntry::WebServerStarted, {url}); });
    QObject::connect(&web, &WebServer::problem, &program,
                     [this](const QString& text) { log.WriteLogEntry(LogEntry::WebServerNotStarted, {text}); });
    QObject::connect(&program, &Program::clockJumped, &program,
                     [this](const QDateTime& from, const QDateTime& to, bool lastDayOnly) {
                         log.writeClockJump(from, to, lastDayOnly);
                     });
    QObject::connect(&program, &Program::linkLost, &program,
                     [this](const QString& where) { log.WriteLogEntry(LogEntry::RelayLinkLost, {where}); });
    QObject::connect(&program, &Program::linkRestored, &program,
                     [this](const QString& device) { log.WriteLogEntry(LogEntry::RelayLinkRestored, {device}); });
    QObject::connect(&program, &Program::mailPollDue, &program, [this] { mail.onPostiKellTick(); });
    QObject::connect(&program, &Program::storeWriteFailed, &program,
                     [this] { log.WriteLogEntry(LogEntry::StoreWriteFailed); });
}

void Service::start()
{
    program.startUp();
    web.reload();
}

void Service::watchMail(SettingsStore& store, PasswordStore& passwords)
{
    m_watcher = std::make_unique<IdleWatcher>(store, passwords);
    mail.setWatcher(m_watcher.get());
}

void Service::linkMqtt(SettingsStore& store, Clock& clock, PasswordStore& passwords)
{
    m_mqtt = std::make_unique<MqttLink>(program, store, clock, log, passwords);
    MqttLink* link = m_mqtt.get();
    // The link is the connection's context, so the connection ends with it and finished cannot
    // reach a deleted link.
    QObject::connect(&program, &Program::finished, link, [link] { link->finish(); });
    QMetaObject::invokeMethod(
        link, [link] { link->apply(); }, Qt::QueuedConnection);
}

void Service::followZone(const LocalTimeZone& zone, std::function<void()> changed)
{
    m_zone = zone;
    m_zoneChanged = std::move(changed);
    // The 100th tick does the check; the 99 before it only count down.
    m_ticksToZoneCheck = 100;
    // A second call swaps the zone and the callback and restarts the count. Another connection
    // would count each tick twice.
    if (m_followingZone)
        return;
    m_followingZone = true;
    QObject::connect(&program, &Program::ticked, &program, [this] {
        if (--m_ticksToZoneCheck > 0)
            return;
        m_ticksToZoneCheck = 100;
        // follow() is asked first, so a changed zone is read again even when no callback was
        // given.
        if (m_zone.follow() && m_zoneChanged)
            m_zoneChanged();
    });
}

// The mail control goes before the program; a shutdown that follows must not reach it.
Service::~Service()
{
    // The null receiver and slot drop every connection of this signal, whoever made it.
    QObject::disconnect(&program, &Program::mailControlChanged, nullptr, nullptr);
    QObject::disconnect(&program, &Program::mailIntervalChanged, nullptr, nullptr);
}
