#pragma once

#include "Prompts.h"

#include <QObject>

class QWidget;

// Message boxes over the main window. The settings dialog belongs to the dialog host: it is asked for,
// and shown before the request returns.
class QtPrompts : public QObject, public Prompts {
    Q_OBJECT
public:
    explicit QtPrompts(QWidget* parent) : m_parent(parent) {}

    void message(Icon icon, const QString& title, const QString& text) override;
    bool askYesNo(const QString& title, const QString& text) override;
    bool askQuestion(const QString& title, const QString& text) override;
    void beep() override;
    void showSettingsDialog() override;

signals:
    // Connected directly: the dialog has closed when the emit returns.
    void settingsDialogRequested();

private:
    QWidget* m_parent;
};
