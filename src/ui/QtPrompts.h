#pragma once

#include "Prompts.h"

#include <functional>

class QWidget;

// Message boxes over the main window; the settings dialog is opened through a hook set by the app.
class QtPrompts : public Prompts {
public:
    explicit QtPrompts(QWidget* parent) : m_parent(parent) {}

    void message(Icon icon, const QString& title, const QString& text) override;
    bool askYesNo(const QString& title, const QString& text) override;
    bool askQuestion(const QString& title, const QString& text) override;
    void beep() override;
    void showSettingsDialog() override;

    std::function<void()> settingsDialog;

private:
    QWidget* m_parent;
};
