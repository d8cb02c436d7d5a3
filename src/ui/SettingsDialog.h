#pragma once

#include <QDialog>
#include <array>

class DialogHost;
class Program;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

// "Seaded": mail control, allowed senders, polling interval, confirmations, keyword, logging and the port;
// one button per output opens its switching times.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(DialogHost& host, QWidget* parent = nullptr);

    void FillSettingsDialog();
    void ok();
    void cancel();
    void outputButton(int output);

    QPushButton* releeButton(int output) const { return m_relee[output - 1]; }
    QCheckBox* mailEnabledCheck() const { return m_mailEnabled; }
    QCheckBox* prefAdrOnlyCheck() const { return m_prefAdrOnly; }
    QLineEdit* prefAdrText() const { return m_prefAdrText; }
    QLineEdit* prefAdrText1() const { return m_prefAdrText1; }
    QListWidget* mailCheckIntList() const { return m_mailCheckInt; }
    QCheckBox* confirmCheck() const { return m_confirm; }
    QCheckBox* pwdEnabledCheck() const { return m_pwdEnabled; }
    QLineEdit* subjectText() const { return m_subject; }
    QToolButton* revealSubject() const { return m_reveal; }
    QCheckBox* logCheck() const { return m_log; }
    QComboBox* portCombo() const { return m_port; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* accountButton() const { return m_account; }
    QCheckBox* autostartCheck() const { return m_autostart; }

public slots:
    void reject() override; // Escape: "&Unusta"
    void accept() override; // Enter: "&Sobib"

private:
    bool saveAndApply();

    DialogHost& m_host;
    Program& m_program;
    std::array<QPushButton*, 8> m_relee{};
    QCheckBox* m_mailEnabled;
    QCheckBox* m_prefAdrOnly;
    QLineEdit* m_prefAdrText;
    QLineEdit* m_prefAdrText1;
    QListWidget* m_mailCheckInt;
    QCheckBox* m_confirm;
    QCheckBox* m_pwdEnabled;
    QLineEdit* m_subject;
    QToolButton* m_reveal;
    QCheckBox* m_log;
    QComboBox* m_port;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_account = nullptr;
    QCheckBox* m_autostart = nullptr;
};
