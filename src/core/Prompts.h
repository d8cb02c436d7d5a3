#pragma once

#include <QString>

// Modal message boxes and dialogs; the call returns when the user has closed them.
class Prompts {
public:
    enum class Icon { None, Information, Critical, Question };

    virtual ~Prompts() = default;

    virtual void message(Icon icon, const QString& title, const QString& text) = 0;
    // Yes/No question with the critical icon; true for Yes.
    virtual bool askYesNo(const QString& title, const QString& text) = 0;
    // Yes/No question with the question icon; true for Yes.
    virtual bool askQuestion(const QString& title, const QString& text) = 0;
    virtual void beep() = 0;
    // The settings dialog, shown modally.
    virtual void showSettingsDialog() = 0;
};
