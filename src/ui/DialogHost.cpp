/*
 * Builds each modal dialog on the stack, runs it with exec() and, for the settings kinds, carries
 * the accepted values back to their store. A cancelled dialog changes nothing. Web and MQTT
 * settings are stored first and then announced through a callback, because the running server and
 * link take them from the store. The optional services decide what works: without its store, a
 * settings method returns at once.
 */
#include "DialogHost.h"

#include "AboutBox.h"
#include "AccountDialog.h"
#include "LogViewer.h"
#include "MqttDialog.h"
#include "Program.h"
#include "Prompts.h"
#include "SchematicWindow.h"
#include "SettingsDialog.h"
#include "SettingsStore.h"
#include "TimesDialog.h"
#include "WebDialog.h"

#include <QApplication>

DialogHost::DialogHost(Program& program, Prompts& prompts, QString logPath, QWidget* parent, DialogServices services)
    : m_program(program), m_prompts(prompts), m_logPath(std::move(logPath)), m_parent(parent),
      m_services(std::move(services))
{}

// A dialog opened from another modal dialog must sit over that one, not over the main window
// behind it; the fallback serves when no modal dialog is open.
static QWidget* activeParent(QWidget* fallback)
{
    QWidget* active = QApplication::activeModalWidget();
    return active ? active : fallback;
}

void DialogHost::settings()
{
    SettingsDialog dialog(*this, activeParent(m_parent));
    dialog.exec();
}

void DialogHost::times()
{
    TimesDialog dialog(m_program, m_prompts, activeParent(m_parent));
    dialog.exec();
}

void DialogHost::logViewer()
{
    LogViewer viewer(m_prompts, m_logPath, activeParent(m_parent));
    // Reads the first chunk before the viewer appears. The remaining chunks come by a timer that
    // needs the event loop exec() runs, so this order shows text at once and loads the rest while
    // the window is open.
    viewer.ViewLog();
    viewer.exec();
}

void DialogHost::schematic()
{
    SchematicWindow window(m_prompts, activeParent(m_parent));
    window.exec();
}

void DialogHost::about()
{
    AboutBox box(activeParent(m_parent));
    box.exec();
}

void DialogHost::mailAccount(QWidget* parent)
{
    if (!m_services.accountStore)
        return;
    AccountDialog dialog(MailAccount::load(*m_services.accountStore), QString(), QString(), parent,
                         AccountDialog::PasswordMode::AskedAtLogon);
    if (dialog.exec() == QDialog::Accepted)
        dialog.account().save(*m_services.accountStore);
}

void DialogHost::web(QWidget* parent)
{
    if (!m_services.webStore)
        return;
    WebDialog dialog(WebSettings::load(*m_services.webStore), m_prompts, parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The commit is tried only if save() succeeded. On either failure the server is not told to
    // reload and keeps running as it was.
    if (!dialog.settings().save(*m_services.webStore) || !m_services.webStore->commit()) {
        m_prompts.beep();
        m_prompts.message(Prompts::Icon::Critical, QStringLiteral("Sorvik"),
                          QStringLiteral("Veebilehe seadeid ei saanud salvestada: andmefaili ei saa kirjutada."));
        return;
    }
    // A problem reported here does not undo the save: the new settings stay stored even when the
    // server cannot listen with them.
    if (m_services.webReload)
        if (const QString problem = m_services.webReload(); !problem.isEmpty()) {
            m_prompts.beep();
            m_prompts.message(Prompts::Icon::Critical, QStringLiteral("Sorvik"), problem);
        }
}

void DialogHost::mqtt(QWidget* parent)
{
    if (!m_services.mqttStore)
        return;
    const MqttSettings stored = MqttSettings::load(*m_services.mqttStore);
    MqttDialog dialog(stored, !stored.user.isEmpty(), parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    dialog.settings().save(*m_services.mqttStore);
    m_services.mqttStore->commit();
    // Called after the commit, since the link takes its settings from the store; the typed
    // password is handed over directly.
    if (m_services.mqttChanged)
        m_services.mqttChanged(dialog.password());
}

// Both references are written only on acceptance, so after false the caller still has its old
// account and password. Nothing is saved here.
bool DialogHost::askLogon(MailAccount& account, QString& password, const QString& reason)
{
    AccountDialog dialog(account, password, reason, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    account = dialog.account();
    password = dialog.password();
    return true;
}

QString DialogHost::portDevice(int number) const
{
    // Calling an empty std::function would throw, so a host without this service answers with an
    // empty string.
    return m_services.portDevice ? m_services.portDevice(number) : QString();
}
