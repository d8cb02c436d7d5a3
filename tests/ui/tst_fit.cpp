/*
 * Measures the program's windows with the fonts and screen in use: texts against their controls,
 * labels against the controls above them, windows against the screen, pictures against its scale.
 * initTestCase builds one set of windows that the tests share and only read. The data functions
 * walk the widget trees and pass names and paths as strings, and the tests look the widgets up
 * again by them. fitOf serves both sides: textFits_data drops the controls for which it gives no
 * text, and textFits compares the rest with the font's metrics.
 */
#include "AllWindows.h"
#include "Child.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOption>
#include <QTest>
#include <QTimeEdit>
#include <cmath>

// Every caption, label and list entry of every window must fit its control with the fonts in use.
// Run at 100 % and, through QT_SCALE_FACTOR, at 200 %: rounding of the scaled fonts differs.

namespace {

// Built in initTestCase and not statically, because widgets need the QApplication that QTEST_MAIN
// creates first.
AllWindows* windows = nullptr;

// Climbs from w to the window, which itself is left out, and joins the names from the outside in.
// A widget without a name gives its class name, so a label Kell in an unnamed QGroupBox becomes
// QGroupBox/Kell.
QString pathOf(const QWidget* w, const QWidget* window)
{
    QStringList parts;
    for (const QWidget* p = w; p && p != window; p = p->parentWidget())
        parts.prepend(p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName());
    return parts.join(QLatin1Char('/'));
}

// Rebuilds the path of each descendant and returns the first match, so a path stands for one
// widget only while siblings differ in name or class. Null when nothing matches.
QWidget* findByPath(QWidget* window, const QString& path)
{
    for (QWidget* w : window->findChildren<QWidget*>())
        if (pathOf(w, window) == path)
            return w;
    return nullptr;
}

// What a control shows as text, and the rectangle it has for it; empty when it shows none.
struct Fit {
    QStringList texts;
    QRect room;
    // With the mnemonic flag a single & is not counted as a drawn character. Combo and spin boxes
    // are measured with it, so they set 0.
    int flags = Qt::TextShowMnemonic;
};

// Picks the branch by the control's type and takes the area left to the text, without frames,
// indicators and arrows. An unhandled type falls through with no texts and so gets no row; the
// line edit inside a spin box is one, being measured through its spin box.
Fit fitOf(QWidget* w)
{
    Fit f;
    QStyle* style = w->style();
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty())
            return f;
        f.texts = {l->text()};
        f.room = l->contentsRect();
        if (l->wordWrap())
            f.flags |= Qt::TextWordWrap;
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
        if (b->text().isEmpty())
            return f;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        f.texts = {b->text()};
        f.room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        // The contents rectangle holds icon and text together. The icon takes its width and a gap
        // of 4: a 16 pixel icon leaves the text 20 pixels less.
        if (!b->icon().isNull())
            f.room.setLeft(f.room.left() + b->iconSize().width() + 4);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
        if (c->text().isEmpty())
            return f;
        QStyleOptionButton opt;
        opt.initFrom(c);
        opt.text = c->text();
        f.texts = {c->text()};
        f.room = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, c);
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(r);
        opt.text = r->text();
        f.texts = {r->text()};
        f.room = style->subElementRect(QStyle::SE_RadioButtonContents, &opt, r);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        if (g->title().isEmpty())
            return f;
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        opt.textAlignment = g->alignment();
        f.texts = {g->title()};
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        // The label is laid out from the text's own width: it fits when it stays inside the frame.
        f.room = QRect(label.left(), label.top(), g->width() - label.left() - 2, label.height());
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < list->count(); ++i)
            f.texts.append(list->item(i)->text());
        // Row 0 gives the height for all entries. An empty list has an empty rectangle here, but
        // its texts are empty too, so no test row is made of it.
        const QRect item = list->visualItemRect(list->item(0));
        f.room = QRect(QPoint(0, 0), QSize(list->viewport()->width() - 2 * 2, item.isEmpty() ? 0 : item.height()))
                     .intersected(QRect(QPoint(0, 0), list->viewport()->size()));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i)
            f.texts.append(combo->itemText(i));
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        f.room = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
        f.flags = 0;
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
        auto* edit = spin->findChild<QLineEdit*>();
        f.texts = {spin->text()};
        if (auto* time = qobject_cast<QDateTimeEdit*>(spin)) {
            // the widest value the picker can show
            QDateTimeEdit probe;
            probe.setDisplayFormat(time->displayFormat());
            // Day, month, hour, minute and second all have two digits here, whatever value the
            // picker holds now.
            probe.setDateTime(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)));
            f.texts.append(probe.text());
        }
        const QMargins m = edit->textMargins();
        f.room = edit->contentsRect().marginsRemoved(m).adjusted(2, 0, -2, 0); // the line edit's own margins
        f.flags = 0;
    }
    return f;
}

// Where a label's text is drawn, in its parent's coordinates.
QRect textRect(const QLabel* l)
{
    // An empty rectangle intersects nothing, so a label without text, such as one with a picture,
    // has no text to be covered.
    if (l->text().isEmpty())
        return {};
    const QFontMetrics fm(l->font());
    // The text's size is cut to the contents and placed by the label's alignment, mirrored for
    // right-to-left layouts. That gives label coordinates; adding pos() makes them comparable with
    // the geometry of siblings.
    const QRect r = QStyle::alignedRect(
        l->layoutDirection(), QStyle::visualAlignment(l->layoutDirection(), l->alignment()),
        fm.size(Qt::TextShowMnemonic, l->text()).boundedTo(l->contentsRect().size()), l->contentsRect());
    return r.translated(l->pos());
}

} // namespace

class TestFit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fontsAsDesigned();
    void textFits_data();
    void textFits();
    void labelsNotCovered_data();
    void labelsNotCovered();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
    void picturesAtTheScreensScale();
    void cleanupTestCase();
};

void TestFit::initTestCase()
{
    // Set before the windows are built, because widgets take the default locale when they are
    // created.
    QLocale::setDefault(QLocale(QLocale::Estonian, QLocale::Estonia));
    windows = new AllWindows;
}

void TestFit::cleanupTestCase()
{
    delete windows;
    windows = nullptr;
}

void TestFit::fontsAsDesigned()
{
    // The layouts are drawn for Arial; fonts-liberation's Liberation Sans has its metrics.
    const QLabel* Kell = child<QLabel>(&windows->main, "Kell");
    // QFontInfo tells which font was really found; font() alone would repeat the requested name
    // even where it is not installed.
    const QString family = QFontInfo(Kell->font()).family();
    QVERIFY2(family == "Arial" || family == "Liberation Sans", qPrintable("Arial resolves to " + family));
    QCOMPARE(Kell->font().pointSizeF(), 8.25);
    QVERIFY(Kell->font().bold());
    // Controls that name no font take the design's 8.25 pt, whatever the desktop sets.
    for (QWidget* window : windows->all()) {
        QCOMPARE(window->font().pointSizeF(), 8.25);
        const QString f = QFontInfo(window->font()).family();
        QVERIFY2(f == "Arial" || f == "Liberation Sans", qPrintable(window->objectName() + ": " + f));
    }
    QCOMPARE(child<QPushButton>(&windows->main, "ComLisad")->font().pointSizeF(), 8.25);
    QVERIFY(!child<QPushButton>(&windows->main, "ComLisad")->font().bold());
}

void TestFit::textFits_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    for (QWidget* window : windows->all())
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // isVisibleTo works without the window being shown. Comparing window() leaves out what
            // belongs to another top-level window below this one, such as a combo box's popup,
            // since findChildren descends into those as well.
            if (w->window() != window || !w->isVisibleTo(window) || fitOf(w).texts.isEmpty())
                continue;
            const QString path = pathOf(w, window);
            QTest::newRow(qPrintable(window->objectName() + "/" + path)) << window->objectName() << path;
        }
}

void TestFit::textFits()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QWidget* win = windows->window(window);
    QVERIFY(win);
    QWidget* w = findByPath(win, control);
    QVERIFY(w);
    const Fit f = fitOf(w);
    const QFontMetrics fm(w->font());
    for (const QString& text : f.texts) {
        // The rectangle has the room's width, at which wrapped text breaks, and a height of 10000
        // so that height does not limit it. A single word wider than the room still makes need too
        // wide.
        const QRect need = fm.boundingRect(QRect(QPoint(0, 0), QSize(f.room.width(), 10000)), f.flags, text);
        const QString why = QStringLiteral("\"%1\" needs %2x%3, has %4x%5")
                                .arg(text)
                                .arg(need.width())
                                .arg(fm.height())
                                .arg(f.room.width())
                                .arg(f.room.height());
        QVERIFY2(need.width() <= f.room.width(), qPrintable(why));
        QVERIFY2((f.flags & Qt::TextWordWrap ? need.height() : fm.height()) <= f.room.height() + 1, qPrintable(why));
    }
}

// A label's text must not be hidden under a control stacked above it (the name box over "Klahvi nimetus:").
void TestFit::labelsNotCovered_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    for (QWidget* window : windows->all())
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->window() == window && l->isVisibleTo(window) && !l->text().isEmpty())
                QTest::newRow(qPrintable(window->objectName() + "/" + pathOf(l, window)))
                    << window->objectName() << pathOf(l, window);
}

void TestFit::labelsNotCovered()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QWidget* win = windows->window(window);
    auto* l = qobject_cast<QLabel*>(findByPath(win, control));
    QVERIFY(l);
    const QRect text = textRect(l);
    const QObjectList siblings = l->parentWidget()->children();
    // Qt paints siblings in the order of children(), so those after the label lie above it and
    // those before it cannot hide it.
    for (qsizetype i = siblings.indexOf(l) + 1; i < siblings.size(); ++i) {
        auto* above = qobject_cast<QWidget*>(siblings[i]);
        if (!above || !above->isVisibleTo(win) || above->isWindow())
            continue;
        // a label without a background hides only where its own text is
        auto* label = qobject_cast<QLabel*>(above);
        const QRect covers = label && !label->autoFillBackground() ? textRect(label) : above->geometry();
        if (covers.intersects(text))
            QFAIL(qPrintable(QStringLiteral("\"%1\" is covered by %2").arg(l->text(), above->objectName())));
    }
}

// Each window, with a window manager's frame around it, fits the screen's free area: its buttons can be
// reached. The frame is reckoned at 30 device pixels of title and 4 of border, which window managers draw
// unscaled.
void TestFit::windowFitsTheScreen_data()
{
    QTest::addColumn<QString>("window");
    for (QWidget* window : windows->all())
        QTest::newRow(qPrintable(window->objectName())) << window->objectName();
}

void TestFit::windowFitsTheScreen()
{
    QFETCH(QString, window);
    QWidget* w = windows->window(window);
    QVERIFY(w);
    const QScreen* screen = w->screen();
    QVERIFY(screen);
    const QRect free = screen->availableGeometry();
    const double scale = w->devicePixelRatioF();
    // Device pixels turned into logical ones, rounded up: two side borders make 8, title and
    // bottom border 34. At scale 2 that is 4 x 17, at 1.5 it is 6 x 23.
    const QSize frame(int(std::ceil(8 / scale)), int(std::ceil(34 / scale)));
    const QSize need = w->size() + frame;
    QVERIFY2(need.width() <= free.width() && need.height() <= free.height(),
             qPrintable(QStringLiteral("%1 x %2 with its frame, the screen has %3 x %4")
                            .arg(need.width())
                            .arg(need.height())
                            .arg(free.width())
                            .arg(free.height())));
}

// Icons and the schematic are drawn at the screen's scale, not at 1x and blown up.
void TestFit::picturesAtTheScreensScale()
{
    const qreal scale = windows->main.devicePixelRatioF();
    QCOMPARE(scale, qApp->devicePixelRatio());
    const QPixmap envelope = child<QLabel>(&windows->main, "Image1")->pixmap();
    QCOMPARE(envelope.devicePixelRatio(), scale);
    // size() counts device pixels: at scale 2 the envelope has to be 64 x 64 and the schematic
    // 1656 x 1566, while deviceIndependentSize stays at 828 x 783.
    QCOMPARE(envelope.size(), QSize(32, 32) * scale);
    const QPixmap schematic = child<QLabel>(windows->window("Skeem"), "Image1")->pixmap();
    QCOMPARE(schematic.devicePixelRatio(), scale);
    QCOMPARE(schematic.size(), QSize(828, 783) * scale);
    QCOMPARE(schematic.deviceIndependentSize(), QSizeF(828, 783));
    for (const char* name : {"Auto0", "ComOFF"}) {
        auto* button = child<QPushButton>(&windows->main, name);
        // QIcon does not scale a bitmap up: without a large enough source it returns a smaller
        // pixmap, and the comparison fails.
        const QPixmap icon = button->icon().pixmap(button->iconSize(), scale);
        QCOMPARE(icon.size(), button->iconSize() * scale);
    }
    const QPixmap windowIcon = windows->main.windowIcon().pixmap(QSize(32, 32), scale);
    QCOMPARE(windowIcon.size(), QSize(32, 32) * scale);
}

QTEST_MAIN(TestFit)
#include "tst_fit.moc"
