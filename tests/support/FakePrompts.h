/*
 * Stands in for the user at the program's dialogs: each message or question is logged in shown,
 * and replies come from what the test queued beforehand. Optional callbacks let a test act while a
 * message or the settings dialog is up.
 */
#pragma once

#include "Prompts.h"

#include <QList>
#include <functional>

// Records every message; answers questions from a queue; runs a scripted settings dialog.
class FakePrompts : public Prompts, public WindowRequests {
public:
    struct Shown {
        Icon icon;
        QString title;
        QString text;
    };

    void message(Icon icon, const QString& title, const QString& text) override
    {
        shown.append({icon, title, text});
        if (onMessage)
            onMessage(shown.last());
    }
    bool askYesNo(const QString& title, const QString& text) override
    {
        shown.append({Icon::Critical, title, text});
        // An unscripted question counts as No. Both kinds of question draw on this one queue, so
        // answers must be queued in the order asked.
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    bool askQuestion(const QString& title, const QString& text) override
    {
        shown.append({Icon::Question, title, text});
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void beep() override { ++beeps; }
    void showSettingsDialog() override
    {
        ++settingsDialogs;
        if (settingsDialog)
            settingsDialog();
    }

    QList<Shown> shown;
    QList<bool> answers;
    int beeps = 0;
    int settingsDialogs = 0;
    std::function<void()> settingsDialog;
    std::function<void(const Shown&)> onMessage;
};
