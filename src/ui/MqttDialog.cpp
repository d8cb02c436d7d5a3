/*
 * Builds a form from a copy of the MQTT settings and gives the edited values back through
 * settings() and password(); it writes nothing to storage itself. The constructor fills the fields
 * first and connects their signals afterwards, so loading the stored values triggers no reaction.
 * From then on, changes to TLS, host or the plain-connection tick pass through showPlainWarning().
 * Pressing OK runs accept(), which builds the settings from the fields and closes the dialog only
 * if they have no problem or MQTT is switched off.
 */
#include "MqttDialog.h"

#include "FocusedButtonKeys.h"
#include "MailAccount.h"
#include "Twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// passwordKnown changes only the placeholder: the stored password is never put in the field.
// m_original keeps the settings as passed in, as the base for settings().
MqttDialog::MqttDialog(const MqttSettings& s, bool passwordKnown, QWidget* parent) : QDialog(parent), m_original(s)
{
    setObjectName(QStringLiteral("MQTT"));
    FocusedButtonKeys::install(this);
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorvik - MQTT"));
    auto* layout = new QVBoxLayout(this);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("Probleem"));
    m_problem->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    m_problem->setWordWrap(true);
    // Hidden, the label takes no room in the layout; accept() shows it when it refuses the input.
    m_problem->hide();
    layout->addWidget(m_problem);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    m_enabled = new QCheckBox(QStringLiteral("MQTT ühendus sees (Home Assistant jt)"), this);
    m_enabled->setChecked(s.enabled);
    m_host = new QLineEdit(s.host, this);
    m_host->setToolTip(QStringLiteral("MQTT maakleri (nt mosquitto) masina nimi või aadress"));
    m_port = new QSpinBox(this);
    m_port->setRange(1, 65535);
    // The range is set before the value, because a spin box clamps to its current range, which by
    // default ends at 99. A stored 0 would show as 1.
    m_port->setValue(s.port);
    m_tls = new QCheckBox(QStringLiteral("TLS (krüpteeritud, sertifikaati kontrollitakse)"), this);
    m_tls->setChecked(s.tls);
    m_caFile = new QLineEdit(s.caFile, this);
    m_caFile->setToolTip(QStringLiteral("Maakleri sertifikaadi väljaandja (CA) fail, kui see pole süsteemis"));
    m_user = new QLineEdit(s.user, this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    if (passwordKnown)
        m_password->setPlaceholderText(QStringLiteral("salvestatud; tühjana jääb alles"));
    m_clientId = new QLineEdit(s.clientId, this);
    m_clientId->setToolTip(QStringLiteral("Iga maakleri klient vajab oma tunnust"));
    m_baseTopic = new QLineEdit(s.baseTopic, this);
    m_baseTopic->setToolTip(QStringLiteral("Teemad: <baasteema>/output/1/state, .../set jne"));
    m_prefix = new QLineEdit(s.discoveryPrefix, this);
    m_prefix->setToolTip(QStringLiteral("Home Assistanti avastuse eesliide"));
    m_plainAllowed = new QCheckBox(QStringLiteral("Luba krüpteerimata ühendus teise masinaga"), this);
    m_plainAllowed->setChecked(s.plainAllowed);
    // Two fixed lines rather than word wrap, as in the account dialog.
    m_plainWarning = new QLabel(QStringLiteral("Hoiatus: parool ja käsud liiguvad võrgus loetavalt, ja igaüks\n"
                                               "selles võrgus võib releesid lülitada."),
                                this);
    m_plainWarning->setStyleSheet(QStringLiteral("color: #c00000"));

    // The fields are named after their keys in the store.
    m_enabled->setObjectName(QStringLiteral("Enabled"));
    m_host->setObjectName(QStringLiteral("Host"));
    m_port->setObjectName(QStringLiteral("Port"));
    m_tls->setObjectName(QStringLiteral("Tls"));
    m_caFile->setObjectName(QStringLiteral("CaFile"));
    m_user->setObjectName(QStringLiteral("User"));
    m_password->setObjectName(QStringLiteral("Password"));
    m_clientId->setObjectName(QStringLiteral("ClientId"));
    m_baseTopic->setObjectName(QStringLiteral("BaseTopic"));
    m_prefix->setObjectName(QStringLiteral("DiscoveryPrefix"));
    m_plainAllowed->setObjectName(QStringLiteral("PlainAllowed"));
    m_plainWarning->setObjectName(QStringLiteral("PlainHoiatus"));

    form->addRow(QString(), m_enabled);
    form->addRow(QStringLiteral("Maakler:"), m_host);
    form->addRow(QStringLiteral("Port:"), m_port);
    form->addRow(QString(), m_tls);
    form->addRow(QStringLiteral("CA-fail:"), m_caFile);
    form->addRow(QStringLiteral("Kasutajanimi:"), m_user);
    form->addRow(QStringLiteral("Parool:"), m_password);
    form->addRow(QStringLiteral("Kliendi tunnus:"), m_clientId);
    form->addRow(QStringLiteral("Baasteema:"), m_baseTopic);
    form->addRow(QStringLiteral("Avastuse eesliide:"), m_prefix);
    form->addRow(QString(), m_plainAllowed);
    form->addRow(QString(), m_plainWarning);
    // the accessible names are the rows' labels
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
        auto* label = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
        // Rows added with an empty label text get no label widget, so the tick boxes and the
        // warning are skipped and keep their own text. chopped(1) drops the colon: "Port:" is read
        // out as "Port".
        if (label && fieldItem && fieldItem->widget())
            fieldItem->widget()->setAccessibleName(label->text().chopped(1));
    }

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&Sobib"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("ComOK"));
    buttons->addButton(QStringLiteral("&Unusta"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("ComCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &MqttDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // the port follows TLS while it is the other one's default
    connect(m_tls, &QCheckBox::toggled, this, [this](bool on) {
        // A port that is not the other mode's default stays: with PlainPort in the field, ticking
        // TLS puts in TlsPort, while a port of the user's own choosing is left alone.
        if (m_port->value() == (on ? MqttSettings::PlainPort : MqttSettings::TlsPort))
            m_port->setValue(on ? MqttSettings::TlsPort : MqttSettings::PlainPort);
        showPlainWarning();
    });
    connect(m_plainAllowed, &QCheckBox::toggled, this, &MqttDialog::showPlainWarning);
    connect(m_host, &QLineEdit::textChanged, this, &MqttDialog::showPlainWarning);
    // The signals come only on a change, so the initial state has to be worked out once here.
    showPlainWarning();
    if (m_host->text().isEmpty())
        m_host->setFocus(Qt::OtherFocusReason);
}

void MqttDialog::showPlainWarning()
{
    // the tick and its warning matter only for plain MQTT to another machine
    const bool beyond = !m_tls->isChecked() && !isLoopbackHost(m_host->text().trimmed());
    // A tick that is already set stays editable even when it no longer matters, so it can be taken
    // away. With TLS on and the tick set, the box is enabled but the warning hidden; unticking it
    // then greys it out.
    m_plainAllowed->setEnabled(beyond || m_plainAllowed->isChecked());
    m_plainWarning->setVisible(beyond && m_plainAllowed->isChecked());
}

MqttSettings MqttDialog::settings() const
{
    // Starting from the original carries over any setting that has no field here. The password is
    // not filled in; it is read separately through password().
    MqttSettings s = m_original;
    s.enabled = m_enabled->isChecked();
    s.host = m_host->text().trimmed();
    s.port = m_port->value();
    s.tls = m_tls->isChecked();
    s.caFile = m_caFile->text().trimmed();
    s.user = m_user->text().trimmed();
    s.clientId = m_clientId->text().trimmed();
    s.baseTopic = m_baseTopic->text().trimmed();
    // The topics add their own slash after the base, so "house/relays//" becomes "house/relays"; a
    // lone "/" ends up empty, which stops the loop.
    while (s.baseTopic.endsWith(QLatin1Char('/')))
        s.baseTopic.chop(1);
    s.discoveryPrefix = m_prefix->text().trimmed();
    while (s.discoveryPrefix.endsWith(QLatin1Char('/')))
        s.discoveryPrefix.chop(1);
    s.plainAllowed = m_plainAllowed->isChecked();
    return s;
}

// Not trimmed, unlike the other texts, since blanks can belong to a password. Empty means nothing
// was typed, and it is for the caller to keep the stored one then.
QString MqttDialog::password() const { return m_password->text(); }

void MqttDialog::accept()
{
    // The check runs on the trimmed values that the caller will get, not on the raw field texts.
    const MqttSettings s = settings();
    // switched off, nothing else needs to be right yet
    const QString problem = s.enabled ? s.problem() : QString();
    // Returning without the base accept() keeps the dialog open with everything as typed. The
    // message stays until the next attempt replaces it or the dialog closes.
    if (!problem.isEmpty()) {
        QApplication::beep();
        m_problem->setText(problem + QLatin1Char('.'));
        m_problem->show();
        return;
    }
    QDialog::accept();
}
