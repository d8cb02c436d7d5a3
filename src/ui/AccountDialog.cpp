/*
 * Shows a mail account as a form and reads it back. The constructor fills the fields, puts them in
 * a scroll area with the buttons outside it, fits the dialog to the screen and chooses the field
 * to start in. account() turns the fields into a MailAccount, and accept() checks that same
 * result: a problem goes to the reason label and the dialog stays open, otherwise it closes as
 * accepted. Nothing is stored here; account() and password() hand the values out.
 */
#include "AccountDialog.h"

#include "FocusedButtonKeys.h"

#include "ScreenRoom.h"
#include "Twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

// The order of the items is the meaning of the number: account() returns the current index as the
// security value, so reordering them would change what an account says. A value outside 0 to 2
// selects the first item, so 7 comes back as 0.
static QComboBox* securityCombo(int value, QWidget* parent)
{
    auto* c = new QComboBox(parent);
    c->addItems({QStringLiteral("TLS algusest peale"), QStringLiteral("STARTTLS"),
                 QStringLiteral("Krüpteerimata (ainult selles arvutis)")});
    c->setCurrentIndex(value >= 0 && value <= 2 ? value : 0);
    return c;
}

// The range must come before the value: a spin box starts with 0 to 99 and would cut 993 down to
// 99. A number outside the range is clamped, so 0 shows as 1.
static QSpinBox* portBox(int value, QWidget* parent)
{
    auto* s = new QSpinBox(parent);
    s->setRange(1, 65535);
    s->setValue(value);
    return s;
}

AccountDialog::AccountDialog(const MailAccount& a, const QString& password, const QString& reason, QWidget* parent,
                             PasswordMode mode)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Postikonto"));
    FocusedButtonKeys::install(this);
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorvik - postikonto"));
    auto* layout = new QVBoxLayout(this);
    m_reason = new QLabel(reason, this);
    m_reason->setObjectName(QStringLiteral("Reason"));
    m_reason->setWordWrap(true);
    // Hidden while empty, so it takes no room; accept() shows it when it has a problem to report.
    m_reason->setVisible(!reason.isEmpty());
    layout->addWidget(m_reason);
    // The fields scroll where the screen is too short for them all (1280 x 800 at 200 %), so that the
    // dialog's buttons stay on the screen.
    auto* fields = new QWidget;
    fields->setObjectName(QStringLiteral("Kentad"));
    auto* form = new QFormLayout(fields);
    form->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("KentadeAla"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership here, which is why the fields widget was made without a
    // parent.
    scroll->setWidget(fields);
    layout->addWidget(scroll);

    m_imapHost = new QLineEdit(a.imapHost, this);
    m_imapPort = portBox(a.imapPort, this);
    m_imapSecurity = securityCombo(a.imapSecurity, this);
    m_mailbox = new QLineEdit(a.mailbox, this);
    m_smtpHost = new QLineEdit(a.smtpHost, this);
    m_smtpPort = portBox(a.smtpPort, this);
    m_smtpSecurity = securityCombo(a.smtpSecurity, this);
    m_user = new QLineEdit(a.user, this);
    m_password = new QLineEdit(password, this);
    m_password->setEchoMode(QLineEdit::Password);
    if (mode == PasswordMode::AskedAtLogon) {
        m_password->setPlaceholderText(QStringLiteral("küsitakse sisselogimisel"));
        // Disabled, it is also passed over for the first focus below; password() still returns the
        // text given to the constructor.
        m_password->setEnabled(false);
    }
    m_from = new QLineEdit(a.fromAddress, this);
    m_authServId = new QLineEdit(a.trustedAuthServId, this);
    m_authServId->setToolTip(QStringLiteral("Oma meiliserveri nimi Authentication-Results päises, nt mx.example.ee"));
    m_caFile = new QLineEdit(a.caFile, this);
    m_caFile->setToolTip(QStringLiteral("Oma meiliserveri sertifikaadi väljaandja (CA) fail, kui see pole süsteemis"));
    m_requireAuth = new QCheckBox(QStringLiteral("Saatja aadress peab olema serveri poolt kinnitatud"), this);
    // Only 1 shows as ticked; another number shows unticked and comes back from account() as 0.
    m_requireAuth->setChecked(a.requireAuthenticatedSender == 1);
    m_idle = new QCheckBox(QStringLiteral("Kohene kontroll (IDLE)"), this);
    m_idle->setObjectName(QStringLiteral("IdleCheck"));
    m_idle->setChecked(a.idle == 1);
    m_idle->setToolTip(QStringLiteral("Server teatab uuest kirjast kohe ja mail kontrollitakse kohe; "
                                      "ajastatud kontroll jääb varuks"));

    // The fields are named after the account's keys in the store.
    m_imapHost->setObjectName(QStringLiteral("ImapHost"));
    m_imapPort->setObjectName(QStringLiteral("ImapPort"));
    m_imapSecurity->setObjectName(QStringLiteral("ImapSecurity"));
    m_mailbox->setObjectName(QStringLiteral("Mailbox"));
    m_smtpHost->setObjectName(QStringLiteral("SmtpHost"));
    m_smtpPort->setObjectName(QStringLiteral("SmtpPort"));
    m_smtpSecurity->setObjectName(QStringLiteral("SmtpSecurity"));
    m_user->setObjectName(QStringLiteral("User"));
    m_password->setObjectName(QStringLiteral("Password"));
    m_from->setObjectName(QStringLiteral("FromAddress"));
    m_authServId->setObjectName(QStringLiteral("TrustedAuthServId"));
    m_caFile->setObjectName(QStringLiteral("CaFile"));
    m_requireAuth->setObjectName(QStringLiteral("RequireAuthenticatedSender"));

    form->addRow(QStringLiteral("IMAP-server:"), m_imapHost);
    form->addRow(QStringLiteral("IMAP-port:"), m_imapPort);
    form->addRow(QStringLiteral("IMAP-ühendus:"), m_imapSecurity);
    form->addRow(QStringLiteral("Postkast:"), m_mailbox);
    // Two fixed lines rather than word wrap: a wrapped label in a form row gets the height of one line
    // at some scales.
    auto* folderWarning =
        new QLabel(QStringLiteral("Iga kontrolli ajal kustutatakse selles kaustas kõik lugemata kirjad.\n"
                                  "Parim on anda Sorvikule oma kaust."),
                   this);
    folderWarning->setObjectName(QStringLiteral("PostkastHoiatus"));
    form->addRow(QString(), folderWarning);
    form->addRow(QStringLiteral("SMTP-server:"), m_smtpHost);
    form->addRow(QStringLiteral("SMTP-port:"), m_smtpPort);
    form->addRow(QStringLiteral("SMTP-ühendus:"), m_smtpSecurity);
    form->addRow(QStringLiteral("Kasutajanimi:"), m_user);
    form->addRow(QStringLiteral("Parool:"), m_password);
    form->addRow(QStringLiteral("Saatja aadress:"), m_from);
    form->addRow(QStringLiteral("Usaldatav server:"), m_authServId);
    form->addRow(QStringLiteral("CA-fail:"), m_caFile);
    form->addRow(QString(), m_requireAuth);
    form->addRow(QString(), m_idle);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&Sobib"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("ComOK"));
    buttons->addButton(QStringLiteral("&Unusta"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("ComCancel"));
    // This button goes through the check in accept(); the other one leaves without a check.
    connect(buttons, &QDialogButtonBox::accepted, this, &AccountDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // All the fields where the screen has room, otherwise as many as fit beside the rest of the dialog.
    const QSize room = screenRoom(parent);
    // The height of everything but the scroll area: with a whole of 700 and 500 of it for the
    // scroll area, 200 remain.
    const int besides = layout->sizeHint().height() - scroll->sizeHint().height();
    // The fields get the height they want or what the room leaves, which counts as at least 60.
    // With 200 besides and fields that want 480, a room of 600 gives 400, and a room of 240 leaves
    // 40 and gives 60.
    scroll->setMinimumHeight(std::min(fields->sizeHint().height(), std::max(room.height() - besides, 60)));
    // The vertical bar's width is added because there is no horizontal bar to reach fields that it
    // would cover.
    scroll->setMinimumWidth(fields->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    setMaximumHeight(room.height());

    // The typing starts where something is missing: the first empty field the account needs, else the
    // password that the logon asks for.
    QWidget* first = nullptr;
    // The first match in this order wins: with the user and the sender address both empty, the
    // user gets the focus. Blanks count as empty, since account() trims them away.
    for (QLineEdit* field : {m_imapHost, m_smtpHost, m_user, m_from})
        if (!first && field->text().trimmed().isEmpty())
            first = field;
    if (!first && m_password->isEnabled())
        first = m_password;
    if (first)
        first->setFocus(Qt::OtherFocusReason);
}

// Reads the form as it stands, without checking it. Texts are trimmed, an empty mailbox becomes
// INBOX and the tick boxes become 1 or 0.
MailAccount AccountDialog::account() const
{
    MailAccount a;
    a.imapHost = m_imapHost->text().trimmed();
    a.imapPort = m_imapPort->value();
    a.imapSecurity = m_imapSecurity->currentIndex();
    a.mailbox = m_mailbox->text().trimmed().isEmpty() ? QStringLiteral("INBOX") : m_mailbox->text().trimmed();
    a.smtpHost = m_smtpHost->text().trimmed();
    a.smtpPort = m_smtpPort->value();
    a.smtpSecurity = m_smtpSecurity->currentIndex();
    a.user = m_user->text().trimmed();
    a.fromAddress = m_from->text().trimmed();
    a.trustedAuthServId = m_authServId->text().trimmed();
    a.caFile = m_caFile->text().trimmed();
    a.requireAuthenticatedSender = m_requireAuth->isChecked() ? 1 : 0;
    a.idle = m_idle->isChecked() ? 1 : 0;
    return a;
}

// Not trimmed, unlike the other texts: blanks can belong to a password.
QString AccountDialog::password() const { return m_password->text(); }

void AccountDialog::accept()
{
    const MailAccount a = account();
    QString problem;
    // One problem at a time: the encryption check runs only for a complete account. Each server is
    // judged with its own host, so one unencrypted connection to another machine is enough to
    // refuse.
    if (!a.complete())
        problem = QStringLiteral("Server, kasutajanimi ja saatja aadress on kohustuslikud.");
    else if ((a.imapSecurity == MailAccount::Plain && !isLoopbackHost(a.imapHost)) ||
             (a.smtpSecurity == MailAccount::Plain && !isLoopbackHost(a.smtpHost)))
        problem = QStringLiteral("Krüpteerimata ühendus on lubatud ainult selle arvutiga (127.0.0.1).");
    if (!problem.isEmpty()) {
        QApplication::beep();
        m_reason->setText(problem);
        m_reason->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
        m_reason->show();
        // Without QDialog::accept() the dialog stays open and keeps what was typed.
        return;
    }
    QDialog::accept();
}
