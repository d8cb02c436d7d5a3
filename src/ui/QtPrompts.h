/*
 * Declares the Qt side of the Prompts interface, so callers can report and ask without touching
 * widgets.
 */
#pragma once

#include "Prompts.h"

class QWidget;

// Message boxes over the main window.
class QtPrompts : public Prompts {
public:
    explicit QtPrompts(QWidget* parent) : m_parent(parent) {}

    void message(Icon icon, const QString& title, const QString& text) override;
    bool askYesNo(const QString& title, const QString& text) override;
    bool askQuestion(const QString& title, const QString& text) override;
    void beep() override;

private:
    // Parent of each box shown; not owned.
    QWidget* m_parent;
};
