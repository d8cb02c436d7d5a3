#pragma once

#include <QString>
#include <functional>

class Autostart;
class Program;
class Prompts;
class QWidget;

// Opens the program's modal dialogs over a parent; each returns when its dialog has closed.
class DialogHost {
public:
    DialogHost(Program& program, Prompts& prompts, QString logPath, QWidget* parent);
    virtual ~DialogHost() = default;

    virtual void settings();
    virtual void times();
    virtual void logViewer();
    virtual void schematic();
    virtual void about();
    // The mail account dialog, when the program has one.
    std::function<void(QWidget* parent)> mailAccount;
    // Which device a port number stands for, for the port list's tooltips.
    std::function<QString(int)> portDevice;
    // Start with the session; the settings dialog offers it when set.
    Autostart* autostart = nullptr;

    Program& program() { return m_program; }
    Prompts& prompts() { return m_prompts; }
    const QString& logPath() const { return m_logPath; }
    QWidget* parent() const { return m_parent; }
    void setParent(QWidget* parent) { m_parent = parent; }

private:
    Program& m_program;
    Prompts& m_prompts;
    QString m_logPath;
    QWidget* m_parent;
};
