#pragma once

#include "SettingsValues.h"

#include <QDialog>
#include <array>

class DialogHost;
class Program;
class Prompts;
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

public slots:
    void reject() override; // Escape: "&Unusta"
    void accept() override; // Enter: "&Sobib"

private:
    bool saveAndApply();
    SettingsValues values() const;

    DialogHost& m_host;
    Program& m_program;
    Prompts& m_prompts;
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
