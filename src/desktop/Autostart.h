#pragma once

#include <QString>

// Start with the session: an XDG autostart entry that runs this program hidden in the tray. Whether it
// is on is read from the entry itself, so a desktop's own autostart settings and this agree.
class Autostart {
public:
    // program: the executable the entry runs.
    explicit Autostart(QString program, QString path = defaultPath());

    bool isEnabled() const;
    // Writes or removes the entry; false, with errorText(), when that failed.
    bool setEnabled(bool enabled);
    QString errorText() const { return m_error; }

    const QString& path() const { return m_path; }
    static QString defaultPath();
    // The entry's text.
    QString entryText() const;

private:
    QString m_program;
    QString m_path;
    QString m_error;
};

// One argument of a desktop entry's Exec key, quoted where it has to be.
QString desktopExecArgument(const QString& argument);
