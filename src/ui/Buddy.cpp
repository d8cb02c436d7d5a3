/*
 * Adds mouse behaviour to existing widgets through event filters, so no widget has to be
 * subclassed. One filter turns a left-button release on a label into a click of its box; the other
 * waits for a release in a picker's line edit and then selects the section there. Each filter is a
 * child of the label or picker it serves and is deleted with it.
 */
#include "Buddy.h"

#include <QAbstractButton>
#include <QDateTimeEdit>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

namespace {

class LabelClick : public QObject {
public:
    LabelClick(QLabel* label, QAbstractButton* box) : QObject(label), m_box(box) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        // With the box disabled the release is not consumed and goes on to the label.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_box->isEnabled()) {
            m_box->setFocus(Qt::MouseFocusReason);
            m_box->click();
            return true;
        }
        return false;
    }

private:
    QAbstractButton* m_box;
};

class SectionClick : public QObject {
public:
    explicit SectionClick(QDateTimeEdit* picker) : QObject(picker), m_picker(picker) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning false lets the line edit handle the release too. The picker is the timer's
        // context, so a pending call is dropped if the picker is destroyed first.
        if (event->type() == QEvent::MouseButtonRelease) {
            // after Qt has placed the cursor and chosen the current section from it
            QTimer::singleShot(0, m_picker, [p = m_picker] { p->setSelectedSection(p->currentSection()); });
        }
        return false;
    }

private:
    QDateTimeEdit* m_picker;
};

} // namespace

void makeBuddy(QLabel* label, QAbstractButton* box)
{
    label->setBuddy(box);
    // A name set earlier is kept; the text is copied once, so later label changes do not reach it.
    if (box->accessibleName().isEmpty())
        box->setAccessibleName(label->text());
    label->installEventFilter(new LabelClick(label, box));
}

void selectSectionOnClick(QDateTimeEdit* picker)
{
    if (auto* edit = picker->findChild<QLineEdit*>())
        edit->installEventFilter(new SectionClick(picker));
}
