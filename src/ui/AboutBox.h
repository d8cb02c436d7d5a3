#pragma once

#include <QDialog>

class QPushButton;

// "Legal": name, version and what the program is; left only through its button.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

public slots:
    void reject() override {} // Escape does nothing here

private:
    QPushButton* m_ComOK;
};
