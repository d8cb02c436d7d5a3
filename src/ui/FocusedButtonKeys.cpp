#include "FocusedButtonKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

void FocusedButtonKeys::install(QWidget* dialog) { dialog->installEventFilter(new FocusedButtonKeys(dialog)); }

// A key the focused button did not take comes to the dialog (a push button that is no default button
// passes Enter on), and is seen here before the dialog's own handling.
bool FocusedButtonKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    auto* dialog = static_cast<QWidget*>(watched);
    auto* button = qobject_cast<QAbstractButton*>(dialog->focusWidget());
    if (!button || !button->isEnabled() || button->window() != dialog)
        return false;
    if (!key->isAutoRepeat())
        button->animateClick();
    return true;
}
