#pragma once

#include <QObject>

class QWidget;

// Enter presses the focused button of a dialog, as Space does and as in the main window; only with no
// button focused does it reach the dialog's default button. Qt would press the default button whatever
// had the focus ("Sobib" for Enter on an output's button in "Seaded").
class FocusedButtonKeys : public QObject {
    Q_OBJECT
public:
    // Watches the dialog for as long as it lives.
    static void install(QWidget* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
