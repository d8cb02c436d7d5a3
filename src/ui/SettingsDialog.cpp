/*
 * Builds the settings window from coordinates in twips, fills it from the program and hands the
 * edited values back. The constructor makes and wires the widgets and ends with
 * FillSettingsDialog(), which copies a SettingsValues into them; values() makes the return trip.
 * Accepting runs saveAndApply(), and the window closes that way only when it returns true. The
 * other windows are opened through the host, which also decides whether the account, MQTT, web and
 * session start controls exist at all.
 */
#include "SettingsDialog.h"

#include "FocusedButtonKeys.h"

#include "Autostart.h"
#include "Buddy.h"
#include "DialogHost.h"
#include "LogViewer.h"
#include "Program.h"
#include "Prompts.h"
#include "Twips.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

namespace {

// Places a label in labelFont(); with sansSerif it takes 8 points instead, and Liberation Sans
// stands in where MS Sans Serif is not installed.
QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& geometry, bool sansSerif = false)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    QFont f = labelFont();
    if (sansSerif) {
        f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
        f.setPointSizeF(8);
    }
    l->setFont(f);
    return l;
}

// The box has no text of its own: the caller puts a label() beside it and ties the two with
// makeBuddy().
QCheckBox* check(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* c = new QCheckBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(geometry);
    return c;
}

QLineEdit* textBox(QWidget* parent, const char* name, const QRect& geometry, const QString& tip)
{
    auto* t = new QLineEdit(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setGeometry(geometry);
    t->setToolTip(tip);
    return t;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                    const QString& tip = {})
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setToolTip(tip);
    // Push buttons in a QDialog are auto-default: one with the focus would take over the default
    // role from "&Sobib".
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The program and the prompts are taken from host and kept as references, so all three must
// outlive the dialog. The window flags leave out the close button hint; the ways out are accept()
// and reject().
SettingsDialog::SettingsDialog(DialogHost& host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      m_host(host), m_program(host.program()), m_prompts(host.prompts())
{
    setObjectName(QStringLiteral("Seaded"));
    FocusedButtonKeys::install(this);
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorvik - seaded"));
    // A row below the dialog's buttons holds "MQTT...", "Veeb..." and the session start, which is no setting
    // of the store; with MQTT, the session start has a row of its own below.
    const int rows = (host.autostart() || host.offersMqtt() || host.offersWeb() ? 1 : 0) +
                     (host.autostart() && host.offersMqtt() ? 1 : 0);
    // Each extra row adds 360 twips: none gives 5100, "Veeb..." alone 5460, and the session start
    // together with MQTT 5820.
    setFixedSize(px(7575), px(5100 + 360 * rows));

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    // Three pixels wide and starting one to the left, so the sunken line is centred on 3960 twips.
    line->setGeometry(px(3960) - 1, px(360), 3, px(5040 - 360));

    QLabel* heading = label(this, "Label6", QStringLiteral("Lülitumisaegade seadmine igale väljundile"),
                            twipRect(120, 120, 3735, 255));
    heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    for (int n = 1; n <= 8; ++n) {
        // button() wants a fixed name, so the numbered one is set right after. The tops run from
        // 360 to 360 + 600 * 7 = 4560; with a height of 495 the last button ends at 5055, inside
        // the 5100 of the window without extra rows. The text is replaced by the output's name in
        // FillSettingsDialog().
        m_ComRelee[n - 1] =
            button(this, "", QStringLiteral("Väljund %1").arg(n), twipRect(120, 360 + 600 * (n - 1), 3735, 495));
        m_ComRelee[n - 1]->setObjectName(QStringLiteral("ComRelee%1").arg(n));
        // n is captured by value, so each button keeps its own output number, counted from 1.
        connect(m_ComRelee[n - 1], &QPushButton::clicked, this, [this, n] { onComReleeClick(n); });
    }

    m_MailEnabledCheck = check(this, "MailEnabledCheck", twipRect(4080, 0, 255, 375));
    makeBuddy(label(this, "Label1", QStringLiteral("E-postiga juhtimine lubatud"), twipRect(4440, 120, 3135, 255)),
              m_MailEnabledCheck);
    m_PrefAdrOnlyCheck = check(this, "PrefAdrOnlyCheck", twipRect(4080, 360, 255, 255));
    makeBuddy(
        label(this, "Label2", QStringLiteral("Käsud ainult nendelt aadressidelt:"), twipRect(4440, 360, 2895, 255)),
        m_PrefAdrOnlyCheck);
    m_PrefAdrText = textBox(this, "PrefAdrText", twipRect(4080, 720, 2895, 285),
                            QStringLiteral("1.lubatud meiliaadress, sellele saadetakse kinnitus."));
    m_PrefAdrText1 = textBox(this, "PrefAdrText1", twipRect(4080, 1080, 2895, 285),
                             QStringLiteral("2. lubatud meiliaadress, siia kinnitust EI SAADETA!"));
    // These two fields have no label of their own and their tool tips are whole sentences, so a
    // screen reader gets a short name here.
    m_PrefAdrText->setAccessibleName(QStringLiteral("1. lubatud meiliaadress"));
    m_PrefAdrText1->setAccessibleName(QStringLiteral("2. lubatud meiliaadress"));
    label(this, "Label3", QStringLiteral("Posti tšekkamise intervall:"), twipRect(4080, 1560, 2415, 255));
    m_MailCheckIntList = new QListWidget(this);
    m_MailCheckIntList->setObjectName(QStringLiteral("MailCheckIntList"));
    m_MailCheckIntList->setGeometry(twipRect(6360, 1560, 615, 255));
    m_MailCheckIntList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_MailCheckIntList->setAccessibleName(QStringLiteral("Posti tšekkamise intervall, min."));
    label(this, "Label4", QStringLiteral("min."), twipRect(7080, 1560, 375, 255));
    m_ConfirmCheck = check(this, "ConfirmCheck", twipRect(4080, 1920, 255, 255));
    makeBuddy(label(this, "Label5", QStringLiteral("Saada käsu täitmise kinnitus"), twipRect(4440, 1920, 2535, 255)),
              m_ConfirmCheck);
    m_PWDEnabledCheck = check(this, "PWDEnabledCheck", twipRect(4080, 2280, 255, 255));
    makeBuddy(label(this, "Label9", QStringLiteral("Arvesta ka tunnussõna (järgm. rida)"),
                    twipRect(4440, 2280, 3135, 255), true),
              m_PWDEnabledCheck);
    label(this, "Label7", QStringLiteral("Tunnussõna maili \"subject'i\" real:"), twipRect(4080, 2640, 3135, 255));
    m_SubjectText = textBox(this, "SubjectText", twipRect(4080, 2880, 2895, 285), QStringLiteral("arvestatav subjekt"));
    // The keyword works as a password: shown only on request.
    m_SubjectText->setEchoMode(QLineEdit::Password);
    m_SubjectText->setAccessibleName(QStringLiteral("Tunnussõna"));
    m_reveal = new QToolButton(this);
    m_reveal->setObjectName(QStringLiteral("RevealSubject"));
    m_reveal->setGeometry(twipRect(7020, 2880, 435, 285));
    m_reveal->setText(QStringLiteral("abc"));
    m_reveal->setCheckable(true);
    m_reveal->setToolTip(QStringLiteral("Näita tunnussõna"));
    m_reveal->setAccessibleName(QStringLiteral("Näita tunnussõna"));
    // The echo mode changes only what is drawn: text() returns the real keyword either way, so
    // values() need not know whether it is shown.
    connect(m_reveal, &QToolButton::toggled, this,
            [this](bool shown) { m_SubjectText->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    m_LogCheck = check(this, "LogCheck", twipRect(4080, 3360, 255, 255));
    makeBuddy(label(this, "Label8", QStringLiteral("Mailikäskude logimine lubatud"), twipRect(4440, 3360, 2895, 255)),
              m_LogCheck);
    QLabel* PortLabel =
        label(this, "PortLabel", QStringLiteral("Sorviku ühendusport:"), twipRect(4080, 3840, 2295, 255));
    PortLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_PortCombo = new QComboBox(this);
    m_PortCombo->setObjectName(QStringLiteral("PortCombo"));
    m_PortCombo->setGeometry(twipRect(6360, 3720, 855, 315));
    m_PortCombo->setToolTip(QStringLiteral("Sidepordi valik"));
    m_PortCombo->setAccessibleName(QStringLiteral("Sorviku ühendusport"));

    QPushButton* ComLog = button(this, "ComLog", QStringLiteral("&Loe logi"), twipRect(4200, 4320, 855, 255));
    QPushButton* ComKill = button(this, "ComKill", QStringLiteral("Kustuta logi"), twipRect(5160, 4320, 975, 255));
    QPushButton* ComSkeem = button(this, "ComSkeem", QStringLiteral("&Skeem"), twipRect(6360, 4320, 855, 255),
                                   QStringLiteral("Riistvara skeem"));
    m_ComCancel = button(this, "ComCancel", QStringLiteral("&Unusta"), twipRect(4200, 4680, 855, 255),
                         QStringLiteral("Väljumine ilma muutusteta"));
    m_ComOK = button(this, "ComOK", QStringLiteral("&Sobib"), twipRect(6360, 4680, 855, 255),
                     QStringLiteral("Välju ja salvesta muutused"));
    // Enter presses this button; button() has switched auto-default off for the others.
    m_ComOK->setDefault(true);
    // Without the offer the button is not made and m_account stays null; m_mqtt, m_web and
    // m_autostart work the same way.
    if (m_host.offersMailAccount()) {
        m_account = button(this, "ComKonto", QStringLiteral("&Konto..."), twipRect(5160, 4680, 975, 255),
                           QStringLiteral("Postkasti ja meiliserveri seaded"));
        connect(m_account, &QPushButton::clicked, this, [this] { m_host.mailAccount(this); });
    }

    // This button and "Veeb..." must be made before the session start box, which takes its place
    // and width from whether m_mqtt and m_web are null.
    if (m_host.offersMqtt()) {
        m_mqtt = button(this, "ComMqtt", QStringLiteral("&MQTT..."), twipRect(5160, 5040, 975, 255),
                        QStringLiteral("MQTT maakler ja Home Assistant"));
        connect(m_mqtt, &QPushButton::clicked, this, [this] { m_host.mqtt(this); });
    }
    if (m_host.offersWeb()) {
        m_web = button(this, "ComVeeb", QStringLiteral("&Veeb..."), twipRect(6360, 5040, 855, 255),
                       QStringLiteral("Veebilehe seaded: brauserist ja telefonist juhtimine"));
        connect(m_web, &QPushButton::clicked, this, [this] { m_host.web(this); });
    }
    // A null autostart() means there is no session start to offer. Beside "Veeb..." the box is
    // 2220 wide, so it ends at 4080 + 2220 = 6300, short of that button's left edge at 6360;
    // otherwise it has room for 3375.
    if (m_host.autostart()) {
        m_autostart = new QCheckBox(QStringLiteral("Käivita sisselogimisel"), this);
        m_autostart->setObjectName(QStringLiteral("AutostartCheck"));
        // beside "Veeb..." where the dialog offers it; below when "MQTT..." takes the row too
        m_autostart->setGeometry(twipRect(4080, m_mqtt ? 5400 : 5040, !m_mqtt && m_web ? 2220 : 3375, 255));
        m_autostart->setFont(labelFont());
        m_autostart->setToolTip(QStringLiteral("Sorvik käivitub sisselogimisel peidetuna teavitusalas"));
    }

    connect(ComLog, &QPushButton::clicked, this, [this] { m_host.logViewer(); });
    connect(ComKill, &QPushButton::clicked, this, [this] { deleteLog(m_prompts, m_host.logPath()); });
    connect(ComSkeem, &QPushButton::clicked, this, [this] { m_host.schematic(); });
    connect(m_ComCancel, &QPushButton::clicked, this, &SettingsDialog::onComCancelClick);
    connect(m_ComOK, &QPushButton::clicked, this, &SettingsDialog::onComOKClick);

    // Last, as it writes to the widgets made above and looks at m_autostart to see whether that
    // box exists.
    FillSettingsDialog();
}

// Runs at opening and again after the times dialog, so both lists are cleared before they are
// filled; without that a second run would list Com1 to Com4 twice.
void SettingsDialog::FillSettingsDialog()
{
    const SettingsValues v = m_program.settingsForDialog();
    m_PortCombo->clear();
    for (int n = 1; n <= 4; ++n) {
        m_PortCombo->addItem(QStringLiteral("Com%1").arg(n));
        // The device behind the port appears as the row's tool tip; an empty answer is shown as a
        // device that was not found.
        const QString device = m_host.portDevice(n);
        m_PortCombo->setItemData(n - 1, device.isEmpty() ? QStringLiteral("Seadet ei leitud") : device,
                                 Qt::ToolTipRole);
    }
    // Only the list shows the stored choice: the port in use may be start-up's fallback, and frames must
    // not move to a port that failed just because the dialog opened. Sobib tests and takes the choice.
    m_PortCombo->setCurrentIndex(v.port >= 1 && v.port <= 4 ? v.port - 1 : -1);

    // KeyName counts from 1 and the buttons from 0. The button shows the name as stored, while the
    // accessible name goes without the blanks around it.
    for (int n = 1; n <= OutputCount; ++n) {
        m_ComRelee[n - 1]->setText(m_program.table().KeyName[n]);
        m_ComRelee[n - 1]->setAccessibleName(m_program.table().KeyName[n].trimmed());
    }
    m_MailEnabledCheck->setChecked(v.MailEnabled);
    m_PrefAdrOnlyCheck->setChecked(v.PrefAdrOnly);
    m_PrefAdrText->setText(v.PrefAdrText);
    m_PrefAdrText1->setText(v.PrefAdrText1);
    m_MailCheckIntList->clear();
    m_MailCheckIntList->addItems({QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15")});
    // MailCheckInt is the row and not the minutes: 0 means 5, 1 means 10 and 2 means 15.
    // Reordering the list would change what a stored value means.
    m_MailCheckIntList->setCurrentRow(v.MailCheckInt);
    m_ConfirmCheck->setChecked(v.Confirm);
    m_PWDEnabledCheck->setChecked(v.ParoolLubatud);
    m_SubjectText->setText(v.Subjekt);
    m_LogCheck->setChecked(v.Logi);
    // This state is asked from the desktop's side through the host, as SettingsValues does not
    // carry it.
    if (m_autostart)
        m_autostart->setChecked(m_host.autostart()->isEnabled());
}

// The reverse of FillSettingsDialog(): a new setting needs a line in both. It changes nothing, so
// a refused attempt can simply be repeated with corrected fields.
SettingsValues SettingsDialog::values() const
{
    SettingsValues v;
    v.MailEnabled = m_MailEnabledCheck->isChecked();
    v.PrefAdrOnly = m_PrefAdrOnlyCheck->isChecked();
    v.PrefAdrText = m_PrefAdrText->text();
    v.PrefAdrText1 = m_PrefAdrText1->text();
    v.MailCheckInt = m_MailCheckIntList->currentRow();
    v.Confirm = m_ConfirmCheck->isChecked();
    v.ParoolLubatud = m_PWDEnabledCheck->isChecked();
    v.Subjekt = m_SubjectText->text();
    v.Logi = m_LogCheck->isChecked();
    // Row 0 is Com1, so row 2 gives port 3. With nothing selected currentIndex() is -1 and the
    // port becomes 0.
    v.port = m_PortCombo->currentIndex() + 1;
    return v;
}

// Returns true when the window may close. The store's settings go first and the session start
// second, so a refused setting leaves the session start untouched.
bool SettingsDialog::saveAndApply()
{
    // Handed to applySettings(), which reports a refusal through it. The beep comes first because
    // the message box holds up the code until it is closed.
    const auto show = [this](const Refusal& refusal) {
        m_prompts.beep();
        m_prompts.message(Prompts::Icon::Critical, refusal.title, refusal.text);
    };
    // A true result means the values were refused; the window stays open with what was typed.
    if (m_program.applySettings(values(), show))
        return false;
    // The session start is the desktop's, not a setting of the store: it comes after the rules took the rest.
    if (m_autostart && m_autostart->isChecked() != m_host.autostart()->isEnabled() &&
        !m_host.autostart()->setEnabled(m_autostart->isChecked())) {
        // The other settings have been applied by now. Returning false just keeps the window open,
        // and the next "&Sobib" applies them again along with another try at the session start.
        m_prompts.beep();
        m_prompts.message(Prompts::Icon::Critical, QStringLiteral("Sorvik"),
                          QStringLiteral("Sisselogimisel käivitamist ei saanud muuta. ") +
                              m_host.autostart()->errorText());
        return false;
    }
    return true;
}

// The base class is named on purpose: this class's accept() leads back here, so an unqualified
// call would recurse without end.
void SettingsDialog::onComOKClick()
{
    if (saveAndApply())
        QDialog::accept();
}

// Closes without calling values(), so nothing typed here reaches the program. QDialog:: is needed
// for the same reason as in onComOKClick().
void SettingsDialog::onComCancelClick() { QDialog::reject(); }

void SettingsDialog::reject() { onComCancelClick(); }

// Overridden so that a close asked for through QDialog also passes saveAndApply() and cannot skip
// the rules.
void SettingsDialog::accept() { onComOKClick(); }

// The output has to be set before the host opens the times, since TimesDialog takes its output
// from the program's table and not from a parameter. The refill afterwards picks up a name that
// was changed there.
void SettingsDialog::onComReleeClick(int output)
{
    m_program.setEditedOutput(output);
    m_host.times();
    FillSettingsDialog();
}
