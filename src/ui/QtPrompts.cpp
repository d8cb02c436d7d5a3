/*
 * Shows the program's messages and yes/no questions as modal Qt message boxes. message() builds
 * its own box, while both questions go through ask(), which turns the pressed button into a bool;
 * each box passes through estonianButtons() before it is shown.
 */
#include "QtPrompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {

// Debian ships no Estonian Qt translation: the standard buttons would say "OK", "Yes" and "No".
void estonianButtons(QMessageBox& box)
{
    const std::pair<QMessageBox::StandardButton, const char*> texts[] = {
        {QMessageBox::Ok, "Olgu"}, {QMessageBox::Yes, "&Jah"}, {QMessageBox::No, "&Ei"}};
    // button() is null for a button the box does not have, so one table serves both the Olgu and
    // the Jah/Ei boxes.
    for (const auto& [button, text] : texts)
        if (QAbstractButton* b = box.button(button))
            b->setText(QString::fromUtf8(text));
}

bool ask(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent)
{
    QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    estonianButtons(box);
    // Escape and closing the box count as No, the one button with a refusing role.
    return box.exec() == QMessageBox::Yes;
}

} // namespace

void QtPrompts::message(Icon icon, const QString& title, const QString& text)
{
    // An empty title falls back to the application's name.
    QMessageBox box(icon == Icon::Critical      ? QMessageBox::Critical
                    : icon == Icon::Warning     ? QMessageBox::Warning
                    : icon == Icon::Information ? QMessageBox::Information
                    : icon == Icon::Question    ? QMessageBox::Question
                                                : QMessageBox::NoIcon,
                    title.isEmpty() ? QApplication::applicationName() : title, text, QMessageBox::Ok, m_parent);
    estonianButtons(box);
    box.exec();
}

bool QtPrompts::askYesNo(const QString& title, const QString& text)
{
    return ask(QMessageBox::Critical, title, text, m_parent);
}

bool QtPrompts::askQuestion(const QString& title, const QString& text)
{
    return ask(QMessageBox::Question, title, text, m_parent);
}

void QtPrompts::beep() { QApplication::beep(); }
