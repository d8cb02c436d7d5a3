#pragma once

#include <QDialog>

class Program;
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
    TimesDialog(Program& program, QWidget* parent = nullptr);

    void selectSlot(int row);
    void saveSlot();
    void deleteSlot();
    void ok();

    QRadioButton* timerModeOption() const { return m_timerMode; }
    QRadioButton* stroboModeOption() const { return m_stroboMode; }
    QGroupBox* timerFrame() const { return m_timerFrame; }
    QGroupBox* stroboFrame() const { return m_stroboFrame; }
    QTimeEdit* sisseAeg() const { return m_onTime; }
    QDateEdit* sisseKuup() const { return m_onDate; }
    QTimeEdit* valjaAeg() const { return m_offTime; }
    QDateEdit* valjaKuup() const { return m_offDate; }
    QListWidget* lylitumineList() const { return m_slots; }
    QCheckBox* dailyCheck() const { return m_daily; }
    QLineEdit* stroboSeesAegText() const { return m_strobeOn; }
    QLineEdit* stroboValjasAegText() const { return m_strobeOff; }
    QLineEdit* klahviNimiText() const { return m_name; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* deleteButton() const { return m_delete; }

public slots:
    void accept() override { ok(); }

private:
    void setMode(bool strobe);
    int slot() const;
    void refused(const QString& text);

    Program& m_program;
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

// The number at the start of a duration text: blanks skipped, digits with an optional decimal point;
// 0 when the text starts with no number ("150ms" reads 150).
double leadingNumber(const QString& text);
