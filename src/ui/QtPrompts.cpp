#include "QtPrompts.h"

#include <QApplication>
#include <QMessageBox>

void QtPrompts::message(Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon == Icon::Critical      ? QMessageBox::Critical
                    : icon == Icon::Information ? QMessageBox::Information
                                                : QMessageBox::NoIcon,
                    title.isEmpty() ? QApplication::applicationName() : title, text, QMessageBox::Ok, m_parent);
    box.exec();
}

bool QtPrompts::askYesNo(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Yes | QMessageBox::No, m_parent);
    return box.exec() == QMessageBox::Yes;
}

void QtPrompts::beep() { QApplication::beep(); }

void QtPrompts::showSettingsDialog()
{
    if (settingsDialog)
        settingsDialog();
}
