#pragma once

#include "Refusal.h"
#include "TimesValues.h"

#include <QDialog>

class Program;
class Prompts;
class QCheckBox;
class QDateEdit;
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

    void selectSlot(int row);
    void saveSlot();
    void deleteSlot();
    void ok();

public slots:
    void accept() override { ok(); }

private:
    void setMode(bool strobe);
    int slot() const;
    SlotValues slotValues() const;
    void refused(const Refusal& refusal);

    Program& m_program;
    Prompts& m_prompts;
    int m_output;
    QRadioButton* m_timerMode;
    QRadioButton* m_stroboMode;
    QGroupBox* m_timerFrame;
    QGroupBox* m_stroboFrame;
    QTimeEdit* m_onTime;
    QDateEdit* m_onDate;
    QTimeEdit* m_offTime;
    QDateEdit* m_offDate;
    QListWidget* m_slots;
    QCheckBox* m_daily;
    QLineEdit* m_strobeOn;
    QLineEdit* m_strobeOff;
    QLineEdit* m_name;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_save;
    QPushButton* m_delete;
};
