#pragma once

#include "Refusal.h"
#include "ScheduleRules.h"
#include "TimesValues.h"

#include <QDialog>

class Program;
class Prompts;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QSpinBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimeEdit;

// "Ajad": one output's mode, its ten switching slots with the daily flag, strobe durations and name.
// Slot edits and the mode act on the table at once; OK checks and stores all eight outputs.
class TimesDialog : public QDialog {
    Q_OBJECT
public:
    TimesDialog(Program& program, Prompts& prompts, QWidget* parent = nullptr);

    void onLylitumineListClick(int row);
    void onComSeivClick();
    void onComDelTimeClick();
    void onComOKClick();

public slots:
    void accept() override { onComOKClick(); }

private:
    void setMode(bool strobe);
    int slot() const;
    SlotValues slotValues() const;
    SlotRule slotRule() const;
    // The pickers differ from the slot they were loaded from.
    bool slotEdited() const;
    // Saves the pickers into slot k; false when the person chose not to after all.
    bool saveSlotAs(int k);
    // Asked before an edit would be lost: false only when saving was wanted but not done.
    bool keepEdits(int k);
    void showRule(const SlotRule& rule);
    void remember();
    void showComing();
    void showSunNote();
    void refused(const Refusal& refusal);

    Program& m_program;
    Prompts& m_prompts;
    int m_output;
    QRadioButton* m_TimerModeOption;
    QRadioButton* m_StroboModeOption;
    QGroupBox* m_TimerFrame;
    QGroupBox* m_StroboFrame;
    QTimeEdit* m_SisseAeg;
    QDateEdit* m_SisseKuup;
    QTimeEdit* m_ValjaAeg;
    QDateEdit* m_ValjaKuup;
    QListWidget* m_LylitumineList;
    QCheckBox* m_DailyCheck;
    QLineEdit* m_StroboSeesAegText;
    QLineEdit* m_StroboValjasAegText;
    QLineEdit* m_KlahviNimiText;
    QPushButton* m_ComOK;
    QPushButton* m_ComCancel;
    QPushButton* m_ComSeiv;
    QPushButton* m_ComDelTime;
    // the schedule's rules, beside the design's controls
    QCheckBox* m_Paev[7];
    QComboBox* m_SisseAlus;
    QSpinBox* m_SisseNihe;
    QComboBox* m_ValjaAlus;
    QSpinBox* m_ValjaNihe;
    QLabel* m_PaikeseMarkus;
    QLineEdit* m_MaxSeesText;
    QLineEdit* m_LaiusText;
    QLineEdit* m_PikkusText;
    QListWidget* m_JargmisedList;
    // what the pickers showed when slot m_shownSlot was loaded or saved
    int m_shownSlot = 0;
    SlotValues m_shownValues;
    SlotRule m_shownRule;
};
