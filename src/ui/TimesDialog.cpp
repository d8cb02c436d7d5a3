/*
 * Edits one output: its switching times, strobe periods, name and rules. Ten slots share one set
 * of pickers; choosing a row loads its slot, and remember() keeps what was shown so that
 * slotEdited() can tell whether there is something to ask about. Slot saves, deletions and the
 * mode go to the program at once, while the name, the strobe periods, the longest on-time and the
 * location wait for onComOKClick(). Code that fills the pickers has to call remember() afterwards,
 * or its own changes would pass for the user's.
 */
#include "TimesDialog.h"

#include "FocusedButtonKeys.h"

#include "Buddy.h"
#include "LocaleFormats.h"
#include "Program.h"
#include "Prompts.h"
#include "ScheduleText.h"
#include "SwitchingEntry.h"
#include "Twips.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

namespace {

// What the pickers show for a slot that has no date.
const QDate unsetDate(2000, 1, 1);
// The earliest date the pickers accept, in place of QDateEdit's own limit in 1752.
const QDate zeroDate(1899, 12, 30);

// The locale's short date with the year in full: a two-digit year would be read as 19xx when typed.
QString dateFormatWithFullYear()
{
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    // "dd.MM.yy" becomes "dd.MM.yyyy". A format that already has four letters must be left alone,
    // as each "yy" in it would be doubled and give eight.
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// Takes its place in twips and its size from the text. The default colour is an invalid one, which
// leaves the palette as it is.
QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top, QColor colour = {},
              bool italic = false)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = labelFont();
    f.setItalic(italic);
    l->setFont(f);
    l->move(px(left), px(top));
    // After setFont(), because the size is measured with the label's current font.
    l->adjustSize();
    if (colour.isValid()) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, colour);
        l->setPalette(pal);
    }
    return l;
}

} // namespace

// The output is read once, at opening, and held within 1 to OutputCount, since it is used as an
// index into the table and the rules throughout.
TimesDialog::TimesDialog(Program& program, Prompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      m_program(program), m_prompts(prompts), m_output(std::clamp(program.table().EditedOutput, 1, OutputCount))
{
    setObjectName(QStringLiteral("Ajad"));
    FocusedButtonKeys::install(this);
    setFont(designFont());
    setWindowTitle(QStringLiteral("Aegade seadmine"));
    // the design's 5535 twips, and the rules' frame to their right
    setFixedSize(px(5535 + 3960), px(5055));
    // Red goes with switching on and green with switching off, in the timer, strobe and rules
    // frames alike.
    const QColor red(0xFF, 0, 0), green(0, 0x80, 0);

    auto* Frame1 = new QGroupBox(QStringLiteral("Juhtimine"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setToolTip(QStringLiteral("Väljundi juhtimise reziim"));
    Frame1->setGeometry(twipRect(120, 0, 3975, 735));
    m_TimerModeOption = new QRadioButton(QStringLiteral("Taimeriga"), Frame1);
    m_TimerModeOption->setObjectName(QStringLiteral("TimerModeOption"));
    m_TimerModeOption->setToolTip(QStringLiteral("Taimeriga juhtimine"));
    m_TimerModeOption->setGeometry(twipRect(240, 240, 1215, 375));
    m_StroboModeOption = new QRadioButton(QStringLiteral("Stroboskoop"), Frame1);
    m_StroboModeOption->setObjectName(QStringLiteral("StroboModeOption"));
    m_StroboModeOption->setToolTip(QStringLiteral("Stoboskoop juhtimine"));
    m_StroboModeOption->setGeometry(twipRect(2400, 240, 1455, 375));

    m_ComOK = new QPushButton(QStringLiteral("&Sobib"), this);
    m_ComOK->setObjectName(QStringLiteral("ComOK"));
    m_ComOK->setGeometry(twipRect(4200, 120, 1095, 255));
    m_ComOK->setDefault(true);
    m_ComCancel = new QPushButton(QStringLiteral("&Unusta"), this);
    m_ComCancel->setObjectName(QStringLiteral("ComCancel"));
    m_ComCancel->setGeometry(twipRect(4200, 480, 1095, 255));
    m_ComCancel->setAutoDefault(false);

    // The timer's widgets are children of this frame, so setMode() can disable them with one call;
    // m_StroboFrame does the same for the strobe periods. The frame must exist before timeEdit and
    // dateEdit run, as they use it as the parent.
    m_TimerFrame = new QGroupBox(QStringLiteral("Taimeriga juhtimine"), this);
    m_TimerFrame->setObjectName(QStringLiteral("TimerFrame"));
    m_TimerFrame->setGeometry(twipRect(120, 840, 5295, 1815));
    label(m_TimerFrame, "Label1", QStringLiteral("Sisse:"), 240, 240, red);
    label(m_TimerFrame, "Label2", QStringLiteral("Välja:"), 240, 840, green);
    const auto timeEdit = [this](const char* name, const QString& tip, const QRect& r) {
        auto* e = new QTimeEdit(m_TimerFrame);
        e->setObjectName(QString::fromLatin1(name));
        e->setToolTip(tip);
        e->setGeometry(r);
        e->setDisplayFormat(timeFormatWithSeconds());
        selectSectionOnClick(e);
        return e;
    };
    const auto dateEdit = [this](const char* name, const QString& tip, const QRect& r) {
        auto* e = new QDateEdit(m_TimerFrame);
        e->setObjectName(QString::fromLatin1(name));
        e->setToolTip(tip);
        e->setGeometry(r);
        e->setMinimumDate(zeroDate);
        e->setDisplayFormat(dateFormatWithFullYear());
        e->setCalendarPopup(true);
        selectSectionOnClick(e);
        return e;
    };
    m_SisseAeg = timeEdit("SisseAeg", QStringLiteral("Sisselülituse aeg"), twipRect(960, 240, 1215, 375));
    m_SisseKuup = dateEdit("SisseKuup", QStringLiteral("Sisselülituse kuupäev"), twipRect(2190, 240, 1275, 375));
    m_ValjaAeg = timeEdit("ValjaAeg", QStringLiteral("Väljalülituse aeg"), twipRect(960, 720, 1215, 375));
    m_ValjaKuup = dateEdit("ValjaKuup", QStringLiteral("Väljalülituse kuupäev"), twipRect(2190, 720, 1275, 375));
    m_SisseAeg->setAccessibleName(QStringLiteral("Sisse, kellaaeg"));
    m_SisseKuup->setAccessibleName(QStringLiteral("Sisse, kuupäev"));
    m_ValjaAeg->setAccessibleName(QStringLiteral("Välja, kellaaeg"));
    m_ValjaKuup->setAccessibleName(QStringLiteral("Välja, kuupäev"));
    label(m_TimerFrame, "Label4", QStringLiteral("Lülitumine"), 3480, 360, {}, true);
    m_LylitumineList = new QListWidget(m_TimerFrame);
    m_LylitumineList->setObjectName(QStringLiteral("LylitumineList"));
    m_LylitumineList->setGeometry(twipRect(3600, 720, 735, 255));
    m_LylitumineList->setAccessibleName(QStringLiteral("Lülitumine"));
    m_ComSeiv = new QPushButton(m_TimerFrame);
    m_ComSeiv->setObjectName(QStringLiteral("ComSeiv"));
    m_ComSeiv->setToolTip(QStringLiteral("Salvesta see aeg"));
    m_ComSeiv->setGeometry(twipRect(4560, 360, 615, 615));
    // Drawn at the same 32 by 32 that is set as the icon size, so the button does not have to
    // scale it.
    m_ComSeiv->setIcon(QIcon(picturePixmap(QStringLiteral("save.svg"), {32, 32})));
    m_ComSeiv->setIconSize({32, 32});
    m_ComSeiv->setAutoDefault(false);
    m_ComSeiv->setAccessibleName(QStringLiteral("Salvesta"));
    m_ComDelTime = new QPushButton(m_TimerFrame);
    m_ComDelTime->setObjectName(QStringLiteral("ComDelTime"));
    m_ComDelTime->setToolTip(QStringLiteral("Kustuta see aeg"));
    m_ComDelTime->setGeometry(twipRect(4560, 1200, 615, 495));
    m_ComDelTime->setIcon(QIcon(picturePixmap(QStringLiteral("delete.svg"), {24, 24})));
    m_ComDelTime->setIconSize({24, 24});
    m_ComDelTime->setAutoDefault(false);
    m_ComDelTime->setAccessibleName(QStringLiteral("Kustuta"));
    m_DailyCheck = new QCheckBox(m_TimerFrame);
    m_DailyCheck->setObjectName(QStringLiteral("DailyCheck"));
    m_DailyCheck->setToolTip(QStringLiteral("Kordab iga päev"));
    m_DailyCheck->move(px(240), px(1320));
    makeBuddy(label(m_TimerFrame, "Label3", QStringLiteral("Iga päev"), 720, 1440), m_DailyCheck);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(px(120), px(2880) - 1, px(5400 - 120), 3);

    m_StroboFrame = new QGroupBox(QStringLiteral("Stroboskoop"), this);
    m_StroboFrame->setObjectName(QStringLiteral("StroboFrame"));
    m_StroboFrame->setToolTip(QStringLiteral("Strobolambi juhtimise aegade sättimine"));
    m_StroboFrame->setGeometry(twipRect(120, 3000, 5295, 1455));
    label(m_StroboFrame, "Label5", QStringLiteral("Sees:"), 120, 360, red);
    label(m_StroboFrame, "Label6", QStringLiteral("ms"), 1560, 360, red);
    label(m_StroboFrame, "Label7", QStringLiteral("Väljas:"), 120, 840, green);
    label(m_StroboFrame, "Label8", QStringLiteral("ms"), 1560, 840, green);
    m_StroboSeesAegText = new QLineEdit(m_StroboFrame);
    m_StroboSeesAegText->setObjectName(QStringLiteral("StroboSeesAegText"));
    m_StroboSeesAegText->setToolTip(QStringLiteral("Maksimaalne 1000 millisekundit"));
    m_StroboSeesAegText->setGeometry(twipRect(720, 360, 735, 285));
    m_StroboSeesAegText->setAccessibleName(QStringLiteral("Sees, ms"));
    m_StroboValjasAegText = new QLineEdit(m_StroboFrame);
    m_StroboValjasAegText->setObjectName(QStringLiteral("StroboValjasAegText"));
    m_StroboValjasAegText->setToolTip(QStringLiteral("Maksimaalne 1000 millisekundit"));
    m_StroboValjasAegText->setGeometry(twipRect(720, 840, 735, 285));
    m_StroboValjasAegText->setAccessibleName(QStringLiteral("Väljas, ms"));

    // Two lines beside the name box, as the design's label wraps its words within 945 twips.
    QLabel* Label9 = label(this, "Label9", QStringLiteral("Klahvi nimetus:"), 120, 4560);
    // label() has sized the text to a single line; the geometry set next replaces that size and
    // gives the wrapped text its second line.
    Label9->setWordWrap(true);
    Label9->setGeometry(twipRect(120, 4530, 945, 450));
    m_KlahviNimiText = new QLineEdit(this);
    m_KlahviNimiText->setObjectName(QStringLiteral("KlahviNimiText"));
    m_KlahviNimiText->setToolTip(QStringLiteral("Saad anda väljundile mingi nime"));
    m_KlahviNimiText->setGeometry(twipRect(1080, 4560, 4335, 375));
    m_KlahviNimiText->setAccessibleName(QStringLiteral("Klahvi nimetus"));

    auto* rulesFrame = new QGroupBox(QStringLiteral("Ajakava reeglid"), this);
    rulesFrame->setObjectName(QStringLiteral("ReeglidFrame"));
    // The frame ends at 5535 + 3840 = 9375 twips and the window at 5535 + 3960 = 9495, which
    // leaves a margin of 120.
    rulesFrame->setGeometry(twipRect(5535, 0, 3840, 4935));
    label(rulesFrame, "Label10", QStringLiteral("Päevad:"), 120, 240);
    static const char* const dayNames[] = {"esmaspäev", "teisipäev", "kolmapäev", "neljapäev",
                                           "reede",     "laupäev",   "pühapäev"};
    // Box d stands for bit d with Monday first, so Wednesday is d = 2 and bit value 4. The left
    // edges run from 120 to 120 + 6 * 510 = 3180; the last box ends at 3680, inside the frame's
    // 3840.
    for (int d = 0; d < 7; ++d) {
        m_Paev[d] = new QCheckBox(weekdayInitials(quint8(1u << d)), rulesFrame);
        m_Paev[d]->setObjectName(QStringLiteral("Paev%1").arg(d + 1));
        m_Paev[d]->setToolTip(QStringLiteral("Lülitab ka %1iti; märgitud päevadega pesa kuupäevi ei arvesta")
                                  .arg(QString::fromUtf8(dayNames[d])));
        m_Paev[d]->setAccessibleName(QString::fromUtf8(dayNames[d]));
        m_Paev[d]->setGeometry(twipRect(120 + d * 510, 480, 500, 285));
    }
    // Makes the pair of widgets for one side of the switching: what the time is counted from and
    // the offset in minutes. They come back as a pair for std::tie to put into the members.
    const auto sunChoice = [rulesFrame](const char* name, const char* offsetName, const QString& what, int top) {
        auto* box = new QComboBox(rulesFrame);
        box->setObjectName(QString::fromLatin1(name));
        // The order of these rows must match SunTime::Event: slotRule() casts the index to it and
        // showRule() casts back. Index 0, the clock time, is also what the code takes as "no sun
        // event".
        box->addItems({QStringLiteral("kellaaeg"), QStringLiteral("päikesetõus"), QStringLiteral("päikeseloojang")});
        box->setToolTip(QStringLiteral("%1 kellaaja järgi või päikese järgi").arg(what));
        box->setAccessibleName(what);
        box->setGeometry(twipRect(840, top, 1560, 315));
        auto* offset = new QSpinBox(rulesFrame);
        offset->setObjectName(QString::fromLatin1(offsetName));
        offset->setRange(-SunOffsetLimitMinutes, SunOffsetLimitMinutes);
        offset->setSuffix(QStringLiteral(" min"));
        offset->setToolTip(QStringLiteral("Minutit enne (−) või pärast päikesetõusu või -loojangut"));
        offset->setAccessibleName(what + QStringLiteral(", nihe minutites"));
        offset->setGeometry(twipRect(2460, top, 1260, 315));
        return std::pair{box, offset};
    };
    label(rulesFrame, "Label11", QStringLiteral("Sisse:"), 120, 900, red);
    std::tie(m_SisseAlus, m_SisseNihe) = sunChoice("SisseAlus", "SisseNihe", QStringLiteral("Sisselülitus"), 860);
    label(rulesFrame, "Label12", QStringLiteral("Välja:"), 120, 1320, green);
    std::tie(m_ValjaAlus, m_ValjaNihe) = sunChoice("ValjaAlus", "ValjaNihe", QStringLiteral("Väljalülitus"), 1280);
    // Without text until showSunNote() finds something to say.
    m_PaikeseMarkus = new QLabel(rulesFrame);
    m_PaikeseMarkus->setObjectName(QStringLiteral("PaikeseMarkus"));
    m_PaikeseMarkus->setGeometry(twipRect(120, 1660, 3600, 255));
    label(rulesFrame, "Label13", QStringLiteral("Lülita välja pärast:"), 120, 2040);
    m_MaxSeesText = new QLineEdit(rulesFrame);
    m_MaxSeesText->setObjectName(QStringLiteral("MaxSeesText"));
    m_MaxSeesText->setToolTip(QStringLiteral("Väljund lülitub nii kaua sees olnuna ise välja, näiteks 90s, 15m või "
                                             "2h; tühi: ei lülitu"));
    m_MaxSeesText->setAccessibleName(QStringLiteral("Lülita välja pärast"));
    m_MaxSeesText->setGeometry(twipRect(2100, 2000, 1620, 315));
    label(rulesFrame, "Label14", QStringLiteral("Asukoht:"), 120, 2460);
    m_LaiusText = new QLineEdit(rulesFrame);
    m_LaiusText->setObjectName(QStringLiteral("LaiusText"));
    m_LaiusText->setToolTip(QStringLiteral("Laiuskraad päikese aegade jaoks, põhja pool positiivne"));
    m_LaiusText->setAccessibleName(QStringLiteral("Laiuskraad"));
    m_LaiusText->setGeometry(twipRect(1080, 2420, 1290, 315));
    m_PikkusText = new QLineEdit(rulesFrame);
    m_PikkusText->setObjectName(QStringLiteral("PikkusText"));
    m_PikkusText->setToolTip(QStringLiteral("Pikkuskraad päikese aegade jaoks, ida pool positiivne"));
    m_PikkusText->setAccessibleName(QStringLiteral("Pikkuskraad"));
    m_PikkusText->setGeometry(twipRect(2430, 2420, 1290, 315));
    label(rulesFrame, "Label15", QStringLiteral("Järgmised lülitused"), 120, 2880, {}, true);
    m_JargmisedList = new QListWidget(rulesFrame);
    m_JargmisedList->setObjectName(QStringLiteral("JargmisedList"));
    m_JargmisedList->setAccessibleName(QStringLiteral("Järgmised lülitused"));
    m_JargmisedList->setGeometry(twipRect(120, 3120, 3600, 1680));
    // The list is for reading only, so Tab and clicks do not stop at it.
    m_JargmisedList->setFocusPolicy(Qt::NoFocus);
    // These four widgets decide the note and whether the offsets are enabled. Their signals also
    // fire when showRule() sets them, not just when the user does.
    for (QComboBox* box : {m_SisseAlus, m_ValjaAlus})
        connect(box, &QComboBox::currentIndexChanged, this, &TimesDialog::showSunNote);
    for (QSpinBox* box : {m_SisseNihe, m_ValjaNihe})
        connect(box, &QSpinBox::valueChanged, this, &TimesDialog::showSunNote);

    // Connected before the load below on purpose: selecting the first row there is what loads the
    // first slot.
    connect(m_LylitumineList, &QListWidget::currentRowChanged, this, &TimesDialog::onLylitumineListClick);
    connect(m_ComSeiv, &QPushButton::clicked, this, &TimesDialog::onComSeivClick);
    connect(m_ComDelTime, &QPushButton::clicked, this, &TimesDialog::onComDelTimeClick);
    // clicked does not fire on setChecked(), so the load below has to call setMode() itself.
    connect(m_TimerModeOption, &QRadioButton::clicked, this, [this] { setMode(false); });
    connect(m_StroboModeOption, &QRadioButton::clicked, this, [this] { setMode(true); });
    connect(m_ComOK, &QPushButton::clicked, this, &TimesDialog::onComOKClick);
    // Closes without asking about edits still in the pickers. Slots saved or deleted and a mode
    // chosen before this have already gone to the program, and nothing here takes them back.
    connect(m_ComCancel, &QPushButton::clicked, this, &QDialog::reject);

    // load
    const OutputTable& t = m_program.table();
    m_KlahviNimiText->setText(t.KeyName[m_output]);
    const ScheduleRules& rules = m_program.rules();
    // No limit is stored as 0 and shown as an empty field, which is also how the user removes one.
    if (rules.maxOnSeconds[m_output] > 0)
        m_MaxSeesText->setText(durationInput(rules.maxOnSeconds[m_output]));
    // Written by the locale's rules, so 59.5 reads 59,5 where the comma is the decimal sign, with
    // at most ten significant digits.
    m_LaiusText->setText(QLocale().toString(rules.latitude, 'g', 10));
    m_PikkusText->setText(QLocale().toString(rules.longitude, 'g', 10));
    for (int i = 1; i <= 10; ++i)
        m_LylitumineList->addItem(QString::number(i));
    // The current row goes from none to 0, which fires currentRowChanged and so fills the pickers
    // with slot 1.
    m_LylitumineList->setCurrentRow(0);
    // Mode 0 is the timer; any other value is shown as the stroboscope.
    if (t.OutputMode[m_output] == 0) {
        m_TimerModeOption->setChecked(true);
        setMode(false);
    } else {
        m_StroboModeOption->setChecked(true);
        setMode(true);
    }
    m_StroboSeesAegText->setText(numberText(t.StrobeOnMs[m_output]));
    m_StroboValjasAegText->setText(numberText(t.StrobeOffMs[m_output]));
    showComing();
}

// Slots count from 1 and rows from 0, so row 9 is slot 10. Without a current row, which is -1, the
// answer is 1, so the result is never below the first slot.
int TimesDialog::slot() const { return std::max(0, m_LylitumineList->currentRow()) + 1; }

// Moves the pickers to the slot of the given row. The order matters: the slot being left is dealt
// with while the pickers still hold its values, then the new one is shown, and m_shownSlot and the
// snapshot follow at the end.
void TimesDialog::onLylitumineListClick(int row)
{
    // Row -1 means that no row is current; the pickers then stay with the slot they show.
    if (row < 0)
        return;
    // Going from slot 2 to slot 5, k is 5 while m_shownSlot is still 2, so edits are saved under 2
    // even though the list already stands on 5. An m_shownSlot of 0 means no slot has been shown
    // yet, and the question is skipped.
    const int k = row + 1;
    // the slot left behind keeps what was typed into it only when asked to
    if (m_shownSlot != 0 && m_shownSlot != k)
        keepEdits(m_shownSlot);
    // Looked up after keepEdits(), which may just have saved a slot.
    const OutputTable& t = m_program.table();
    // The flag is read from the output's on times without a slot number, and the same value goes
    // to the on entry, the off entry and the check box.
    const bool daily = SwitchingEntry::dailyOf(t.OnTimes[m_output]);
    const SwitchingEntry on(t.OnTimes[m_output], k, daily);
    const SwitchingEntry off(t.OffTimes[m_output], k, daily);
    // an entry the pickers cannot show leaves them as they were
    const auto showTime = [](QTimeEdit* edit, const SwitchingEntry& entry) {
        // An unset time is shown as midnight. It is tested before validity, so that a slot without
        // a time does not go on showing the previous slot's.
        if (entry.timeUnset())
            edit->setTime(QTime(0, 0));
        else if (entry.time().isValid())
            edit->setTime(entry.time());
    };
    const auto showDate = [](QDateEdit* edit, const SwitchingEntry& entry) {
        if (entry.dateUnset())
            edit->setDate(unsetDate);
        else if (entry.date().isValid())
            edit->setDate(entry.date());
    };
    showTime(m_SisseAeg, on);
    showDate(m_SisseKuup, on);
    showTime(m_ValjaAeg, off);
    showDate(m_ValjaKuup, off);
    m_DailyCheck->setChecked(daily);
    showRule(m_program.rules().slot(m_output, k));
    // Set only now that the old slot's edits are settled; saveSlotAs() compares its slot with this
    // one.
    m_shownSlot = k;
    // Has to follow the last change to the pickers and the rule, as it reads them back.
    remember();
    // Called directly because the signals may not have fired: when both sides stay at index 0, as
    // they can on the first load, nothing changes in the boxes and the offsets would be left
    // enabled.
    showSunNote();
}

// Takes the snapshot from the widgets and not from the program, so whatever the pickers show in
// place of the stored entry is no edit. A slot without a date shows 1 January 2000, and leaving it
// that way raises no question.
void TimesDialog::remember()
{
    m_shownValues = slotValues();
    m_shownRule = slotRule();
}

// Collects the rule from the widgets, saved or not. Monday and Wednesday checked give 1 | 4 = 5 in
// days; none checked gives 0, and then the slot goes by its dates.
SlotRule TimesDialog::slotRule() const
{
    SlotRule rule;
    for (int d = 0; d < 7; ++d)
        if (m_Paev[d]->isChecked())
            rule.days |= quint8(1u << d);
    // With the clock time chosen the offset is taken as 0 whatever its box says: a 30 left there
    // from an earlier choice is neither saved nor counted as an edit.
    rule.on = {SunTime::Event(m_SisseAlus->currentIndex()), m_SisseAlus->currentIndex() ? m_SisseNihe->value() : 0};
    rule.off = {SunTime::Event(m_ValjaAlus->currentIndex()), m_ValjaAlus->currentIndex() ? m_ValjaNihe->value() : 0};
    return rule;
}

// Compares contents, so a value that was changed and then put back counts as unedited.
bool TimesDialog::slotEdited() const { return slotValues() != m_shownValues || slotRule() != m_shownRule; }

// Lists the switchings the program has coming for this output, asking for 8. They come from what
// the program holds, so edits in the pickers appear here only once they are saved.
void TimesDialog::showComing()
{
    m_JargmisedList->clear();
    const QLocale locale;
    // dayOfWeek() is 1 on Monday, so a Wednesday, 3, gives 1 << 2 = 4, the same bit as its check
    // box.
    for (const ComingSwitch& c : m_program.comingSwitches(m_output, 8))
        m_JargmisedList->addItem(QStringLiteral("%1 %2 %3 %4")
                                     .arg(weekdayInitials(quint8(1u << (c.at.date().dayOfWeek() - 1))),
                                          c.at.date().toString(QStringLiteral("dd.MM.yyyy")),
                                          c.at.time().toString(QStringLiteral("HH:mm:ss")),
                                          c.on ? QStringLiteral("sisse") : QStringLiteral("välja")));
    // An empty answer gets a line of its own, so that it does not look like a list that failed to
    // fill.
    if (m_JargmisedList->count() == 0)
        m_JargmisedList->addItem(QStringLiteral("Ühtegi lülitust pole tulemas"));
}

// A sun-relative time on a day without that event does not switch: the dialog says so for today.
void TimesDialog::showSunNote()
{
    // The offset means something only next to a sunrise or sunset. At index 0 its box is disabled
    // but keeps its number, which comes back into use when a sun event is chosen again.
    m_SisseNihe->setEnabled(m_SisseAlus->currentIndex() != 0);
    m_ValjaNihe->setEnabled(m_ValjaAlus->currentIndex() != 0);
    // Taken from the widgets, so the note follows choices that are not saved yet.
    const SlotRule rule = slotRule();
    QStringList missing;
    for (const auto& [sun, side] : {std::pair{rule.on, "sisselülitus"}, std::pair{rule.off, "väljalülitus"}})
        if (sun.isSet() && !m_program.sunSecondToday(sun))
            missing << QString::fromUtf8(side);
    // With both sides missing the names are joined by "ja"; with none the text is cleared, which
    // removes the note of an earlier choice.
    m_PaikeseMarkus->setText(missing.isEmpty() ? QString()
                                               : QStringLiteral("Täna päike ei tõuse või ei looju: %1 täna ei toimu.")
                                                     .arg(missing.join(QStringLiteral(" ja "))));
}

// The pickers' contents as they stand, with the unset date for a slot that has none. The same
// reading serves saving, the snapshot and the comparison with it.
SlotValues TimesDialog::slotValues() const
{
    return {m_SisseAeg->time(), m_SisseKuup->date(), m_ValjaAeg->time(), m_ValjaKuup->date(),
            m_DailyCheck->isChecked()};
}

void TimesDialog::onComSeivClick() { saveSlotAs(slot()); }

// Saves the pickers under slot k, which need not be the current row: when the list moves on, it is
// the slot being left. Returns false only when the user declines to save a time that would never
// switch, and then nothing has been stored.
bool TimesDialog::saveSlotAs(int k)
{
    const SlotValues values = slotValues();
    const SlotRule rule = slotRule();
    // a slot with weekdays ignores its dates, so a past date does not stop it
    if (!rule.days && m_program.slotNeverSwitches(values) &&
        !m_prompts.askQuestion(
            QStringLiteral("Sorvik"),
            QStringLiteral("Selle aja kuupäev on möödas ja \"Iga päev\" pole märgitud: see aeg ei lülitu kunagi.\r\n"
                           "Kas salvestada ikkagi?")))
        return false;
    // The times and the rule are stored by separate calls; both are needed, as the pickers show
    // the two together as one slot.
    m_program.saveSlot(m_output, k, values);
    m_program.setSlotRule(m_output, k, rule);
    // The saved values become the new snapshot, so that neither changing the row nor "&Sobib" asks
    // about them again.
    if (k == m_shownSlot)
        remember();
    showComing();
    return true;
}

// The pickers' edits of slot k, saved when the user wants them; false when saving them was refused.
bool TimesDialog::keepEdits(int k)
{
    // Unedited pickers return true before any question is put. Answering no also gives true: the
    // edits are given up, but the caller may go on. Only saveSlotAs() can make it false.
    if (!slotEdited() || !m_prompts.askQuestion(QStringLiteral("Sorvik"), QStringLiteral("Salvesta muudatused?")))
        return true;
    return saveSlotAs(k);
}

// The reverse of slotRule(). The boxes fire showSunNote() while the rule is only half set; that
// does no harm, as each run rewrites the whole note and the last change leaves it right.
void TimesDialog::showRule(const SlotRule& rule)
{
    for (int d = 0; d < 7; ++d)
        m_Paev[d]->setChecked(rule.days & (1u << d));
    m_SisseAlus->setCurrentIndex(int(rule.on.event));
    m_SisseNihe->setValue(rule.on.offsetMinutes);
    m_ValjaAlus->setCurrentIndex(int(rule.off.event));
    m_ValjaNihe->setValue(rule.off.offsetMinutes);
}

// Deletes the current slot at once, without a question, and brings the pickers to the state of an
// empty slot by hand, since the row does not change and so nothing reloads them.
void TimesDialog::onComDelTimeClick()
{
    m_program.deleteSlot(m_output, slot());
    // The rule is kept apart from the times; if it were left, its weekdays and sun events would
    // pass to whatever is saved in this slot next.
    m_program.setSlotRule(m_output, slot(), {});
    showRule({});
    for (QTimeEdit* e : {m_SisseAeg, m_ValjaAeg})
        e->setTime(QTime(0, 0));
    // The unset date as a slot without a date shows it; the zero date would read as 1899.
    for (QDateEdit* e : {m_SisseKuup, m_ValjaKuup})
        e->setDate(unsetDate);
    m_DailyCheck->setChecked(false);
    // Without this the cleared pickers would differ from the snapshot, and leaving the row would
    // ask whether to save the slot just deleted.
    remember();
    showComing();
}

// Enables one frame, disables the other and passes the mode to the program straight away, without
// waiting for "&Sobib". It also runs once at opening, with the mode just read from the table.
void TimesDialog::setMode(bool strobe)
{
    m_TimerFrame->setEnabled(!strobe);
    m_StroboFrame->setEnabled(strobe);
    m_program.setOutputMode(m_output, strobe);
}

void TimesDialog::refused(const Refusal& refusal)
{
    // Sounded first, as the message box holds up the code until it is closed.
    m_prompts.beep();
    m_prompts.message(Prompts::Icon::Critical, refusal.title, refusal.text);
}

// Finishes in two stages: first the edits of the current slot, then the text fields. A refusal in
// either keeps the window open, but a slot saved in the first stage stays saved when the second is
// refused.
void TimesDialog::onComOKClick()
{
    // False means the user took back the saving of a time that never switches and stays here to
    // correct it.
    if (!keepEdits(slot()))
        return;
    // The texts go as typed; judging them is left to applyTimes(), which returns the refusal or
    // nothing.
    const std::optional<Refusal> refusal = m_program.applyTimes(
        m_output, {m_KlahviNimiText->text(), m_StroboSeesAegText->text(), m_StroboValjasAegText->text(),
                   m_MaxSeesText->text(), m_LaiusText->text(), m_PikkusText->text()});
    // The name box shows the name as stored, blanks and all, once the rule took it.
    if (!refusal || refusal->reason != Refusal::Reason::KeyNameTooLong)
        m_KlahviNimiText->setText(m_program.table().KeyName[m_output]);
    // A name refused as too long is still in its box as typed, so the user can shorten it; after
    // any other refusal the box already shows the stored name.
    if (refusal) {
        refused(*refusal);
        return;
    }
    QDialog::accept();
}
