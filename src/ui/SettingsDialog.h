/*
 * Declares the settings window. The widgets carry the values from opening to "&Sobib"; the class
 * keeps no copy of them, and its host, program and prompts are references it does not own.
 */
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

    // Overwrites the widgets with the program's values.
    void FillSettingsDialog();
    void onComOKClick();
    void onComCancelClick();
    void onComReleeClick(int output);

public slots:
    void reject() override; // Escape: "&Unusta"
    void accept() override; // Enter: "&Sobib"

private:
    // False keeps the window open.
    bool saveAndApply();
    SettingsValues values() const;

    DialogHost& m_host;
    Program& m_program;
    Prompts& m_prompts;
    // Output n is at index n - 1. FillSettingsDialog() runs to OutputCount, which therefore must
    // not exceed 8.
    std::array<QPushButton*, 8> m_ComRelee{};
    QCheckBox* m_MailEnabledCheck;
    QCheckBox* m_PrefAdrOnlyCheck;
    QLineEdit* m_PrefAdrText;
    QLineEdit* m_PrefAdrText1;
    QListWidget* m_MailCheckIntList;
    QCheckBox* m_ConfirmCheck;
    QCheckBox* m_PWDEnabledCheck;
    QLineEdit* m_SubjectText;
    QToolButton* m_reveal;
    QCheckBox* m_LogCheck;
    QComboBox* m_PortCombo;
    QPushButton* m_ComOK;
    QPushButton* m_ComCancel;
    // The four pointers from here on stay null when the host does not offer their control.
    QPushButton* m_account = nullptr;
    QPushButton* m_web = nullptr;
    QCheckBox* m_autostart = nullptr;
    QPushButton* m_mqtt = nullptr;
};
