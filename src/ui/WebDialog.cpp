/*
 * Edits a copy of the web settings, so the object passed in stays as it was. The constructor fills
 * the controls from it, fields() lays their values over the stored copy, and accept() checks that
 * result before it hashes a typed password into m_newHash. settings() then joins the two, so it
 * carries a new password only once accept() has got through.
 */
#include "WebDialog.h"

#include "FocusedButtonKeys.h"
#include "PasswordHash.h"
#include "Prompts.h"
#include "Twips.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The parent owns the edit, so the returned pointer is never deleted by hand.
QLineEdit* field(const QString& name, const QString& text, const QString& tip, QWidget* parent)
{
    auto* f = new QLineEdit(text, parent);
    f->setObjectName(name);
    f->setToolTip(tip);
    return f;
}

} // namespace

WebDialog::WebDialog(const WebSettings& settings, Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_stored(settings), m_prompts(prompts)
{
    setObjectName(QStringLiteral("Veeb"));
    FocusedButtonKeys::install(this);
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorvik - veebileht"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    // The fields are named after the keys of the store's section "Veeb".
    m_enabled = new QCheckBox(QStringLiteral("Veebileht lubatud"), this);
    m_enabled->setObjectName(QStringLiteral("Enabled"));
    m_enabled->setChecked(settings.enabled);
    m_enabled->setToolTip(QStringLiteral("Väljundeid saab juhtida brauserist, ka telefonist"));
    m_address =
        field(QStringLiteral("Address"), settings.address,
              QStringLiteral("127.0.0.1: ainult sellest arvutist; 0.0.0.0: kogu võrgust (vajab HTTPS-i)"), this);
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("Port"));
    m_port->setRange(1, 65535);
    // A stored port out of range shows the default. Without this test the spin box would clamp it
    // to the nearest limit: 0 would turn into 1 and 70000 into 65535.
    m_port->setValue(settings.port >= 1 && settings.port <= 65535 ? settings.port : WebSettings::DefaultPort);
    m_certFile = field(QStringLiteral("CertFile"), settings.certFile,
                       QStringLiteral("HTTPS-i sertifikaadi fail (PEM); tühi: ilma HTTPS-ita"), this);
    m_keyFile = field(QStringLiteral("KeyFile"), settings.keyFile,
                      QStringLiteral("Sertifikaadi privaatvõtme fail (PEM)"), this);
    // An empty field keeps the stored password: it is never shown, since only its hash is kept.
    const QString placeholder = settings.passwordHash.isEmpty() ? QStringLiteral("pole määratud")
                                                                : QStringLiteral("salvestatud; tühi jätab alles");
    m_password = field(QStringLiteral("Password"), QString(), QStringLiteral("Veebilehe sisselogimise parool"), this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(placeholder);
    m_passwordAgain =
        field(QStringLiteral("PasswordAgain"), QString(), QStringLiteral("Sama parool teist korda"), this);
    m_passwordAgain->setEchoMode(QLineEdit::Password);
    m_passwordAgain->setPlaceholderText(placeholder);

    form->addRow(QString(), m_enabled);
    form->addRow(QStringLiteral("Aadress:"), m_address);
    form->addRow(QStringLiteral("Port:"), m_port);
    form->addRow(QStringLiteral("Sertifikaat:"), m_certFile);
    form->addRow(QStringLiteral("Võti:"), m_keyFile);
    form->addRow(QStringLiteral("Parool:"), m_password);
    form->addRow(QStringLiteral("Parool uuesti:"), m_passwordAgain);
    auto* https = new QLabel(QStringLiteral("Ilma sertifikaadi ja võtmeta kuulab veebileht\n"
                                            "ainult selle arvuti aadressil (127.0.0.1)."),
                             this);
    https->setObjectName(QStringLiteral("HttpsMarkus"));
    form->addRow(QString(), https);
    m_address->setAccessibleName(QStringLiteral("Aadress"));
    m_port->setAccessibleName(QStringLiteral("Port"));
    m_certFile->setAccessibleName(QStringLiteral("Sertifikaat"));
    m_keyFile->setAccessibleName(QStringLiteral("Võti"));
    m_password->setAccessibleName(QStringLiteral("Parool"));
    m_passwordAgain->setAccessibleName(QStringLiteral("Parool uuesti"));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&Sobib"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ComOK"));
    ok->setToolTip(QStringLiteral("Välju ja salvesta muutused"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Unusta"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("ComCancel"));
    cancel->setToolTip(QStringLiteral("Väljumine ilma muutusteta"));
    // OK runs the checks in this class's accept(), while cancel goes straight to QDialog::reject,
    // so nothing is checked or hashed on that way out.
    connect(buttons, &QDialogButtonBox::accepted, this, &WebDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // 3000 twips give (3000 + 7) / 15 = 200 pixels, so a longer address or file path has room.
    m_address->setMinimumWidth(px(3000));
}

// Starts from the stored copy so that what has no control here, such as the password hash, is
// carried over unchanged. The address and file paths lose spaces at either end.
WebSettings WebDialog::fields() const
{
    WebSettings s = m_stored;
    s.enabled = m_enabled->isChecked();
    s.address = m_address->text().trimmed();
    s.port = m_port->value();
    s.certFile = m_certFile->text().trimmed();
    s.keyFile = m_keyFile->text().trimmed();
    return s;
}

// An empty m_newHash means that no new password was taken, and the stored hash stays.
WebSettings WebDialog::settings() const
{
    WebSettings s = fields();
    if (!m_newHash.isEmpty())
        s.passwordHash = m_newHash;
    return s;
}

// Only reports the refusal; the caller must return afterwards, or the dialog would go on to close.
void WebDialog::refuse(const QString& text)
{
    m_prompts.beep();
    m_prompts.message(Prompts::Icon::Critical, QStringLiteral("Sorviku seadete viga..."), text);
}

// The checks run from the settings' own rules to the password, and each refusal returns before
// QDialog::accept, which leaves the dialog open with the entries still there to correct.
void WebDialog::accept()
{
    const WebSettings s = fields();
    if (const std::optional<QString> refusal = s.refusal()) {
        refuse(*refusal);
        return;
    }
    // The passwords are compared as typed, spaces included, even when the page is switched off.
    // Two empty fields are equal and pass. On a mismatch only the second field is cleared, and the
    // focus moves there.
    if (m_password->text() != m_passwordAgain->text()) {
        refuse(QStringLiteral("Paroolid ei ole samad: sisesta sama parool mõlemale reale."));
        m_passwordAgain->clear();
        m_passwordAgain->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The hash in s is still the stored one, as fields() leaves m_newHash out. An enabled page
    // with blank fields therefore passes if a password was stored earlier, and a disabled page
    // passes without one.
    if (s.enabled && m_password->text().isEmpty() && s.passwordHash.isEmpty()) {
        refuse(QStringLiteral("Veebilehel pole parooli: sisesta parool, muidu ei saa keegi sisse logida."));
        m_password->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Hashing comes last, so a refusal above leaves m_newHash untouched. An empty result has to
    // stop here: settings() would read it as no new password and keep the old hash without a word.
    // The hash is made over the UTF-8 bytes, so a login check has to encode the password the same
    // way.
    if (!m_password->text().isEmpty()) {
        m_newHash = PasswordHash::make(m_password->text().toUtf8());
        if (m_newHash.isEmpty()) {
            refuse(QStringLiteral("Parooli ei saanud salvestada: süsteem ei andnud juhuarve."));
            return;
        }
    }
    QDialog::accept();
}
