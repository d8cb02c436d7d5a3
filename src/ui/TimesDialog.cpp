#include "TimesDialog.h"

#include "Buddy.h"
#include "LocaleFormats.h"
#include "Program.h"
#include "Prompts.h"
#include "Twips.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

namespace {

const QDate unsetDate(2000, 1, 1);
const QDate zeroDate(1899, 12, 30);

// The locale's short date with the year in full: a two-digit year would be read as 19xx when typed.
QString dateFormatWithFullYear()
{
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top, QColor colour = {},
              bool italic = false)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = labelFont();
    f.setItalic(italic);
    l->setFont(f);
    l->move(px(left), px(top));
    l->adjustSize();
    if (colour.isValid()) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, colour);
        l->setPalette(pal);
    }
    return l;
}

QTime entryTime(const QString& entry, bool& ok)
{
    const QTime t = QTime::fromString(timePart(entry), QStringLiteral("HH:mm:ss"));
    ok = t.isValid();
    return t;
}

QDate entryDate(const QString& entry, bool& ok)
{
    const QDate d = parseDateEntry(entry);
    ok = d.isValid();
    return d;
}

} // namespace

TimesDialog::TimesDialog(Program& program, Prompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      m_program(program), m_prompts(prompts), m_output(std::clamp(program.table.EditedOutput, 1, OutputCount))
{
    setObjectName(QStringLiteral("Ajad"));
    setFont(designFont());
    setWindowTitle(QStringLiteral("Aegade seadmine"));
    setFixedSize(px(5535), px(5055));
    const QColor red(0xFF, 0, 0), green(0, 0x80, 0);

    auto* modeFrame = new QGroupBox(QStringLiteral("Juhtimine"), this);
    modeFrame->setObjectName(QStringLiteral("Frame1"));
    modeFrame->setToolTip(QStringLiteral("Väljundi juhtimise reziim"));
    modeFrame->setGeometry(twipRect(120, 0, 3975, 735));
    m_timerMode = new QRadioButton(QStringLiteral("Taimeriga"), modeFrame);
    m_timerMode->setObjectName(QStringLiteral("TimerModeOption"));
    m_timerMode->setToolTip(QStringLiteral("Taimeriga juhtimine"));
    m_timerMode->setGeometry(twipRect(240, 240, 1215, 375));
    m_stroboMode = new QRadioButton(QStringLiteral("Stroboskoop"), modeFrame);
    m_stroboMode->setObjectName(QStringLiteral("StroboModeOption"));
    m_stroboMode->setToolTip(QStringLiteral("Stoboskoop juhtimine"));
    m_stroboMode->setGeometry(twipRect(2400, 240, 1455, 375));

    m_ok = new QPushButton(QStringLiteral("&Sobib"), this);
    m_ok->setObjectName(QStringLiteral("ComOK"));
    m_ok->setGeometry(twipRect(4200, 120, 1095, 255));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("&Unusta"), this);
    m_cancel->setObjectName(QStringLiteral("ComCancel"));
    m_cancel->setGeometry(twipRect(4200, 480, 1095, 255));
    m_cancel->setAutoDefault(false);

    m_timerFrame = new QGroupBox(QStringLiteral("Taimeriga juhtimine"), this);
    m_timerFrame->setObjectName(QStringLiteral("TimerFrame"));
    m_timerFrame->setGeometry(twipRect(120, 840, 5295, 1815));
    label(m_timerFrame, "Label1", QStringLiteral("Sisse:"), 240, 240, red);
    label(m_timerFrame, "Label2", QStringLiteral("Välja:"), 240, 840, green);
    const auto timeEdit = [this](const char* name, const QString& tip, const QRect& r) {
        auto* e = new QTimeEdit(m_timerFrame);
        e->setObjectName(QString::fromLatin1(name));
        e->setToolTip(tip);
        e->setGeometry(r);
        e->setDisplayFormat(timeFormatWithSeconds());
        selectSectionOnClick(e);
        return e;
    };
    const auto dateEdit = [this](const char* name, const QString& tip, const QRect& r) {
        auto* e = new QDateEdit(m_timerFrame);
        e->setObjectName(QString::fromLatin1(name));
        e->setToolTip(tip);
        e->setGeometry(r);
        e->setMinimumDate(zeroDate);
        e->setDisplayFormat(dateFormatWithFullYear());
        e->setCalendarPopup(true);
        selectSectionOnClick(e);
        return e;
    };
    m_onTime = timeEdit("SisseAeg", QStringLiteral("Sisselülituse aeg"), twipRect(960, 240, 1215, 375));
    m_onDate = dateEdit("SisseKuup", QStringLiteral("Sisselülituse kuupäev"), twipRect(2190, 240, 1275, 375));
    m_offTime = timeEdit("ValjaAeg", QStringLiteral("Väljalülituse aeg"), twipRect(960, 720, 1215, 375));
    m_offDate = dateEdit("ValjaKuup", QStringLiteral("Väljalülituse kuupäev"), twipRect(2190, 720, 1275, 375));
    m_onTime->setAccessibleName(QStringLiteral("Sisse, kellaaeg"));
    m_onDate->setAccessibleName(QStringLiteral("Sisse, kuupäev"));
    m_offTime->setAccessibleName(QStringLiteral("Välja, kellaaeg"));
    m_offDate->setAccessibleName(QStringLiteral("Välja, kuupäev"));
    label(m_timerFrame, "Label4", QStringLiteral("Lülitumine"), 3480, 360, {}, true);
    m_slots = new QListWidget(m_timerFrame);
    m_slots->setObjectName(QStringLiteral("LylitumineList"));
    m_slots->setGeometry(twipRect(3600, 720, 735, 255));
    m_slots->setAccessibleName(QStringLiteral("Lülitumine"));
    m_save = new QPushButton(m_timerFrame);
    m_save->setObjectName(QStringLiteral("ComSeiv"));
    m_save->setToolTip(QStringLiteral("Salvesta see aeg"));
    m_save->setGeometry(twipRect(4560, 360, 615, 615));
    m_save->setIcon(QIcon(picturePixmap(QStringLiteral("save.svg"), {32, 32})));
    m_save->setIconSize({32, 32});
    m_save->setAutoDefault(false);
    m_save->setAccessibleName(QStringLiteral("Salvesta"));
    m_delete = new QPushButton(m_timerFrame);
    m_delete->setObjectName(QStringLiteral("ComDelTime"));
    m_delete->setToolTip(QStringLiteral("Kustuta see aeg"));
    m_delete->setGeometry(twipRect(4560, 1200, 615, 495));
    m_delete->setIcon(QIcon(picturePixmap(QStringLiteral("delete.svg"), {24, 24})));
    m_delete->setIconSize({24, 24});
    m_delete->setAutoDefault(false);
    m_delete->setAccessibleName(QStringLiteral("Kustuta"));
    m_daily = new QCheckBox(m_timerFrame);
    m_daily->setObjectName(QStringLiteral("DailyCheck"));
    m_daily->setToolTip(QStringLiteral("Kordab iga päev"));
    m_daily->move(px(240), px(1320));
    makeBuddy(label(m_timerFrame, "Label3", QStringLiteral("Iga päev"), 720, 1440), m_daily);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(px(120), px(2880) - 1, px(5400 - 120), 3);

    m_stroboFrame = new QGroupBox(QStringLiteral("Stroboskoop"), this);
    m_stroboFrame->setObjectName(QStringLiteral("StroboFrame"));
    m_stroboFrame->setToolTip(QStringLiteral("Strobolambi juhtimise aegade sättimine"));
    m_stroboFrame->setGeometry(twipRect(120, 3000, 5295, 1455));
    label(m_stroboFrame, "Label5", QStringLiteral("Sees:"), 120, 360, red);
    label(m_stroboFrame, "Label6", QStringLiteral("ms"), 1560, 360, red);
    label(m_stroboFrame, "Label7", QStringLiteral("Väljas:"), 120, 840, green);
    label(m_stroboFrame, "Label8", QStringLiteral("ms"), 1560, 840, green);
    m_strobeOn = new QLineEdit(m_stroboFrame);
    m_strobeOn->setObjectName(QStringLiteral("StroboSeesAegText"));
    m_strobeOn->setToolTip(QStringLiteral("Maksimaalne 1000 millisekundit"));
    m_strobeOn->setGeometry(twipRect(720, 360, 735, 285));
    m_strobeOn->setAccessibleName(QStringLiteral("Sees, ms"));
    m_strobeOff = new QLineEdit(m_stroboFrame);
    m_strobeOff->setObjectName(QStringLiteral("StroboValjasAegText"));
    m_strobeOff->setToolTip(QStringLiteral("Maksimaalne 1000 millisekundit"));
    m_strobeOff->setGeometry(twipRect(720, 840, 735, 285));
    m_strobeOff->setAccessibleName(QStringLiteral("Väljas, ms"));

    // Two lines beside the name box, as the design's label wraps its words within 945 twips.
    QLabel* nameLabel = label(this, "Label9", QStringLiteral("Klahvi nimetus:"), 120, 4560);
    nameLabel->setWordWrap(true);
    nameLabel->setGeometry(twipRect(120, 4530, 945, 450));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("KlahviNimiText"));
    m_name->setToolTip(QStringLiteral("Saad anda väljundile mingi nime"));
    m_name->setGeometry(twipRect(1080, 4560, 4335, 375));
    m_name->setAccessibleName(QStringLiteral("Klahvi nimetus"));

    connect(m_slots, &QListWidget::currentRowChanged, this, &TimesDialog::selectSlot);
    connect(m_save, &QPushButton::clicked, this, &TimesDialog::saveSlot);
    connect(m_delete, &QPushButton::clicked, this, &TimesDialog::deleteSlot);
    connect(m_timerMode, &QRadioButton::clicked, this, [this] { setMode(false); });
    connect(m_stroboMode, &QRadioButton::clicked, this, [this] { setMode(true); });
    connect(m_ok, &QPushButton::clicked, this, &TimesDialog::ok);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // load
    const OutputTable& t = m_program.table;
    m_name->setText(t.KeyName[m_output]);
    for (int i = 1; i <= 10; ++i)
        m_slots->addItem(QString::number(i));
    m_slots->setCurrentRow(0);
    if (t.OutputMode[m_output] == 0) {
        m_timerMode->setChecked(true);
        setMode(false);
    } else {
        m_stroboMode->setChecked(true);
        setMode(true);
    }
    m_strobeOn->setText(numberText(t.StrobeOnMs[m_output]));
    m_strobeOff->setText(numberText(t.StrobeOffMs[m_output]));
}

int TimesDialog::slot() const { return std::max(0, m_slots->currentRow()) + 1; }

void TimesDialog::selectSlot(int row)
{
    if (row < 0)
        return;
    const int k = row + 1;
    const SwitchingList& on = m_program.table.OnTimes[m_output];
    const SwitchingList& off = m_program.table.OffTimes[m_output];
    const auto showTime = [](QTimeEdit* edit, const QString& entry) {
        bool ok = false;
        const QTime time = isUnsetEntry(entry) ? QTime(0, 0) : entryTime(entry, ok);
        if (isUnsetEntry(entry) || ok)
            edit->setTime(time);
    };
    const auto showDate = [](QDateEdit* edit, const QString& entry) {
        bool ok = false;
        const QDate date = isUnsetEntry(entry) ? unsetDate : entryDate(entry, ok);
        if (isUnsetEntry(entry) || ok)
            edit->setDate(date);
    };
    showTime(m_onTime, slotTime(on, k));
    showDate(m_onDate, slotDate(on, k));
    showTime(m_offTime, slotTime(off, k));
    showDate(m_offDate, slotDate(off, k));
    m_daily->setChecked(isOneEntry(dailyFlag(on)));
}

SlotValues TimesDialog::slotValues() const
{
    return {m_onTime->time(), m_onDate->date(), m_offTime->time(), m_offDate->date(), m_daily->isChecked()};
}

void TimesDialog::saveSlot()
{
    const SlotValues values = slotValues();
    if (m_program.slotNeverSwitches(values) &&
        !m_prompts.askQuestion(
            QStringLiteral("Sorvik"),
            QStringLiteral("Selle aja kuupäev on möödas ja \"Iga päev\" pole märgitud: see aeg ei lülitu kunagi.\r\n"
                           "Kas salvestada ikkagi?")))
        return;
    m_program.saveSlot(m_output, slot(), values);
}

void TimesDialog::deleteSlot()
{
    m_program.deleteSlot(m_output, slot());
    for (QTimeEdit* e : {m_onTime, m_offTime})
        e->setTime(QTime(0, 0));
    // The unset date as a slot without a date shows it; the zero date would read as 1899.
    for (QDateEdit* e : {m_onDate, m_offDate})
        e->setDate(unsetDate);
    m_daily->setChecked(false);
}

void TimesDialog::setMode(bool strobe)
{
    m_timerFrame->setEnabled(!strobe);
    m_stroboFrame->setEnabled(strobe);
    m_program.setOutputMode(m_output, strobe);
}

void TimesDialog::refused(const Refusal& refusal)
{
    m_prompts.beep();
    m_prompts.message(Prompts::Icon::Critical, refusal.title, refusal.text);
}

void TimesDialog::ok()
{
    const std::optional<Refusal> refusal =
        m_program.applyTimes(m_output, {m_name->text(), m_strobeOn->text(), m_strobeOff->text()});
    // The name box shows the name as stored, blanks and all, once the rule took it.
    if (!refusal || refusal->reason != Refusal::Reason::KeyNameTooLong)
        m_name->setText(m_program.table.KeyName[m_output]);
    if (refusal) {
        refused(*refusal);
        return;
    }
    QDialog::accept();
}
