#pragma once

#include <QDialog>

class QPushButton;

// "Legal": name, version and what the program is; left through its button or Escape.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

private:
    QPushButton* m_ComOK;
};
