/*
 * Turns starting with the session on and off by writing, removing and reading one desktop entry
 * file. setEnabled() writes the text that entryText() builds, and isEnabled() reads the file
 * afresh on each call, so a change made elsewhere is seen. The only state that changes is the
 * error text of the last setEnabled().
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

Autostart::Autostart(QString program, QString path) : m_program(std::move(program)), m_path(std::move(path)) {}

QString Autostart::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/sorvik.desktop");
}

// Two layers of escaping, in this order: first the quoting of Exec, then that of the key's string
// value. /opt/a$b c becomes "/opt/a\$b c" with its quotes, and then "/opt/a\\$b c".
QString desktopExecArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString escaped;
    // An empty argument must become a pair of quotes, or it would vanish from the command.
    bool quote = argument.isEmpty();
    for (QChar c : argument) {
        if (reserved.contains(c))
            quote = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        // A single percent sign starts a field code in Exec, so 50% is written as 50%%.
        if (c == QLatin1Char('%'))
            escaped += QLatin1Char('%');
        escaped += c;
    }
    if (quote)
        escaped = QLatin1Char('"') + escaped + QLatin1Char('"');
    // The key's value is itself a string in which a backslash is escaped once more.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return escaped;
}

QString Autostart::entryText() const
{
    // One arg() call fills both places, so a "%2" inside the program's path is not taken for a
    // placeholder. TryExec is a plain path and gets only the string escaping, without quotes or
    // doubled percent signs.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Sorvik\n"
                          "Comment=Releekasti väljundite juhtimine\n"
                          "Exec=%1 --minimized\n"
                          // Once the program is uninstalled the session skips the entry instead of failing.
                          "TryExec=%2\n"
                          "Icon=sorvik\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(desktopExecArgument(m_program), QString(m_program).replace(QLatin1Char('\\'), QStringLiteral("\\\\")));
}

bool Autostart::isEnabled() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // A desktop turns an entry off without deleting it: Hidden=true, or GNOME's own key.
    bool inEntry = false;
    // Stays true once the [Desktop Entry] group has been seen, also when other groups follow; a
    // file without that group counts as off.
    bool isEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            isEntry = isEntry || inEntry;
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
    }
    return isEntry;
}

bool Autostart::setEnabled(bool enabled)
{
    m_error.clear();
    if (!enabled) {
        // An entry that is already gone counts as removed, so switching off twice succeeds.
        if (!QFileInfo::exists(m_path) || QFile::remove(m_path))
            return true;
        m_error = QStringLiteral("Faili \"%1\" ei saanud kustutada.").arg(m_path);
        return false;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves the former entry whole.
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly) && file.write(entryText().toUtf8()) >= 0 && file.commit())
        return true;
    m_error = QStringLiteral("Faili \"%1\" ei saanud kirjutada.").arg(m_path);
    return false;
}
