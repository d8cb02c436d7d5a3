/*
 * Builds a fixed-size dialog from three coloured labels on black and one button that accepts it.
 * There is no layout: each child gets its place from twipRect(), so a change of one size moves
 * nothing else.
 */
#include "AboutBox.h"

#include "FocusedButtonKeys.h"

#include "Twips.h"

#include <QLabel>
#include <QPushButton>

// Makes a label at a fixed place. The colour goes into a copy of the palette that is then set
// back, since palette() gives only a const reference.
static QLabel* aboutLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry,
                          QColor colour)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    l->setAttribute(Qt::WA_TranslucentBackground);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// CustomizeWindowHint turns off the default title bar hints, so that just the ones named here are
// asked for.
AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Legal"));
    FocusedButtonKeys::install(this);
    // The children inherit this font. The labels replace it with their own below, and the button
    // keeps it.
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorvik"));
    setFixedSize(px(4680), px(3900));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    QLabel* what = aboutLabel(this, QStringLiteral("Label1"),
                              QStringLiteral("E-postiga, taimeriga ja käsitsi  juhitav arvuti laiendusseade"),
                              twipRect(120, 120, 4335, 255), QColor(0xFF, 0xFF, 0x00));
    what->setFont(labelFont(8, false));
    QLabel* name = aboutLabel(this, QStringLiteral("Label2"), QStringLiteral("Sorvik"), twipRect(0, 360, 4695, 855),
                              QColor(0xFF, 0x00, 0x00));
    name->setFont(labelFont(36, false));
    name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QLabel* version = aboutLabel(this, QStringLiteral("Label7"), QStringLiteral("ver. 2.0.1- 9"),
                                 twipRect(1800, 1320, 1215, 255), QColor(0xFF, 0x00, 0x00));
    version->setFont(labelFont(9.75, true));
    version->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_ComOK = new QPushButton(QStringLiteral("&Nojah!"), this);
    m_ComOK->setObjectName(QStringLiteral("ComOK"));
    m_ComOK->setGeometry(twipRect(3600, 3480, 975, 255));
    m_ComOK->setDefault(true);
    connect(m_ComOK, &QPushButton::clicked, this, &QDialog::accept);
}
