/*
 * Checks the accessible names, descriptions and values of the controls in a running set of
 * windows, then the buttons of the message boxes. One AllWindows instance is made before the first
 * test and shared by the rest, so a change made in one test is still there in the next. The lamp
 * tests write the program's table directly, publish it and read the lamp's accessible value. The
 * message box test answers a modal box from a timer queued beforehand.
 */
#include "AllWindows.h"
#include "Child.h"
#include "Lamp.h"
#include "ProgramTestAccess.h"
#include "QtPrompts.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// What a screen reader hears, and the buttons of the message boxes.

namespace {

// Held by pointer because widgets need the QApplication that QTEST_MAIN creates; a static object
// would be built too early.
AllWindows* windows = nullptr;

// The program's own controls: named by the program, not Qt's inner parts ("qt_spinbox_lineedit") or lines.
bool isControl(const QWidget* w, const QWidget* window)
{
    // The dialogs are children of the main window, so a recursive search from it also finds their
    // widgets; comparing window() keeps those out. The class name is compared exactly, which drops
    // plain frames but keeps subclasses of QFrame such as QLabel.
    return w->window() == window && !w->objectName().isEmpty() && !w->objectName().startsWith("qt_") &&
           QString(w->metaObject()->className()) != "QFrame";
}

QString accessibleText(QWidget* w, QAccessible::Text t)
{
    // A widget without an interface yields an empty text, which the name check then reports as a
    // failure.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(t) : QString();
}

} // namespace

class TestAccess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyControlNamed_data();
    void everyControlNamed();
    void lampsSayTheirState();
    void strobeHeardAsFlashing();
    void namesWithoutPadding();
    void messageBoxButtons_data();
    void messageBoxButtons();
};

void TestAccess::initTestCase() { windows = new AllWindows; }

void TestAccess::cleanupTestCase()
{
    delete windows;
    windows = nullptr;
}

void TestAccess::everyControlNamed_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    // Qt Test calls initTestCase before the data functions, so the live windows can be walked
    // here. Each control gets its own row, such as "Seaded/ComRelee4".
    for (const char* name : {"Sorvik", "Seaded", "Ajad", "Veeb"}) {
        QWidget* window = windows->window(name);
        for (QWidget* w : window->findChildren<QWidget*>())
            if (isControl(w, window))
                QTest::newRow(qPrintable(QString(name) + "/" + w->objectName())) << QString(name) << w->objectName();
    }
}

void TestAccess::everyControlNamed()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QWidget* win = windows->window(window);
    QWidget* w = nullptr;
    // The same filter as in the data function, since the name alone could also match a widget in a
    // child dialog.
    for (QWidget* candidate : win->findChildren<QWidget*>(control))
        if (isControl(candidate, win))
            w = candidate;
    QVERIFY(w);
    QVERIFY2(!accessibleText(w, QAccessible::Name).isEmpty(), "no accessible name");
    if (!w->toolTip().isEmpty())
        QCOMPARE(accessibleText(w, QAccessible::Description), w->toolTip());
}

void TestAccess::lampsSayTheirState()
{
    MainWindow& w = windows->main;
    Program& p = windows->program;
    // Lamps and buttons are numbered from 0 and the table from 1, so lamp 2 belongs to
    // ControlMode[3].
    QAccessibleInterface* led = QAccessible::queryAccessibleInterface(child<Lamp>(&w, "LEDSV", 2));
    QAccessibleInterface* autoLed = QAccessible::queryAccessibleInterface(child<Lamp>(&w, "LEDAUTO", 2));
    // a role AT-SPI knows (Indicator reaches a screen reader as "unknown")
    QCOMPARE(led->role(), QAccessible::StatusBar);
    QCOMPARE(autoLed->role(), QAccessible::StatusBar);
    QCOMPARE(led->text(QAccessible::Value), QString("väljas"));
    QCOMPARE(autoLed->text(QAccessible::Value), QString("käsitsijuhtimine"));
    // The button's name tells what a press will do, not the present state: "Lülita sisse" while
    // the output is off, "Lülita välja" once it is on.
    QCOMPARE(accessibleText(child<QPushButton>(&w, "Relee", 2), QAccessible::Name), QString("Lülita sisse"));
    QTest::mouseClick(child<QPushButton>(&w, "Relee", 2), Qt::LeftButton);
    QCOMPARE(led->text(QAccessible::Value), QString("sees"));
    QCOMPARE(accessibleText(child<QPushButton>(&w, "Relee", 2), QAccessible::Name), QString("Lülita välja"));
    tableOf(p).ControlMode[3] = 1;
    ProgramTestAccess::publish(p);
    QCOMPARE(autoLed->text(QAccessible::Value), QString("automaatjuhtimine"));
    // The mode and then the output are put back, because later tests use the same windows.
    tableOf(p).ControlMode[3] = 0;
    ProgramTestAccess::publish(p);
    QCOMPARE(autoLed->text(QAccessible::Value), QString("käsitsijuhtimine"));
    QTest::mouseClick(child<QPushButton>(&w, "Relee", 2), Qt::LeftButton);
    QCOMPARE(led->text(QAccessible::Value), QString("väljas"));
    QCOMPARE(accessibleText(child<Lamp>(&w, "LEDSV", 2), QAccessible::Name), QString("Olek"));
}

// A strobing output's lamp says it flashes, once, rather than each flip; back under the timer it says its
// state again.
void TestAccess::strobeHeardAsFlashing()
{
    MainWindow& w = windows->main;
    Program& p = windows->program;
    QAccessibleInterface* led = QAccessible::queryAccessibleInterface(child<Lamp>(&w, "LEDSV", 5));
    // Lamp 5 shows output 6. With the mode at 1 the value stays "vilgub" whether the state is 1 or
    // 0; with the mode back at 0 the state, by then 0, is read as "väljas".
    tableOf(p).OutputMode[6] = 1;
    tableOf(p).OutputState[6] = 1;
    ProgramTestAccess::publish(p);
    QCOMPARE(led->text(QAccessible::Value), QString("vilgub"));
    tableOf(p).OutputState[6] = 0;
    ProgramTestAccess::publish(p);
    QCOMPARE(led->text(QAccessible::Value), QString("vilgub"));
    tableOf(p).OutputMode[6] = 0;
    ProgramTestAccess::publish(p);
    QCOMPARE(led->text(QAccessible::Value), QString("väljas"));
}

// The blanks that pad a name in its box are not read out.
void TestAccess::namesWithoutPadding()
{
    MainWindow& w = windows->main;
    Program& p = windows->program;
    tableOf(p).KeyName[4] = "Laualamp    ";
    ProgramTestAccess::publish(p);
    QCOMPARE(child<QGroupBox>(&w, "Frame", 4)->title(), QString("Laualamp    "));
    QCOMPARE(accessibleText(child<QGroupBox>(&w, "Frame", 4), QAccessible::Name), QString("Laualamp"));
    // The settings dialog still says "Väljund 4" although the table now holds "Laualamp": it was
    // built while the earlier name was in place. That name was padded too, so the trimming is
    // checked here as well.
    auto* settings = windows->window("Seaded");
    QCOMPARE(accessibleText(child<QPushButton>(settings, "ComRelee4"), QAccessible::Name), QString("Väljund 4"));
}

void TestAccess::messageBoxButtons_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("buttons");
    // The ampersands mark the keyboard shortcuts and are part of what text() returns.
    QTest::newRow("message") << "message" << QStringList{"Olgu"};
    QTest::newRow("error question") << "yesno" << QStringList{"&Jah", "&Ei"};
    QTest::newRow("question") << "question" << QStringList{"&Jah", "&Ei"};
}

void TestAccess::messageBoxButtons()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, buttons);
    QtPrompts prompts(&windows->main);
    QStringList seen;
    QString title;
    // Queued before the prompt is opened, since the prompt blocks in its own event loop. The timer
    // fires inside that loop, notes the buttons and clicks one; without the click the test would
    // hang.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        for (QAbstractButton* b : box->buttons())
            seen.append(b->text());
        // A plain message has no Yes button, so Ok is clicked instead.
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        (yes ? yes : box->button(QMessageBox::Ok))->click();
    });
    // Starts true because a plain message returns no answer; the two questions overwrite it, and
    // must give true for a click on Yes.
    bool answer = true;
    if (kind == "message")
        prompts.message(Prompts::Icon::Critical, "Sorviku seadete viga...", "Tunnussõna väli on tühi!");
    else if (kind == "yesno")
        answer = prompts.askYesNo("Logi kustutada???", "Kas tahad tõesti logi kustutada?");
    else
        answer = prompts.askQuestion("Sorvik", "Kas salvestada ikkagi?");
    // The order of the buttons depends on the platform's style, so only the set of texts is
    // compared.
    std::sort(seen.begin(), seen.end());
    std::sort(buttons.begin(), buttons.end());
    QCOMPARE(seen, buttons);
    QVERIFY(!title.isEmpty());
    QVERIFY(answer);
}

QTEST_MAIN(TestAccess)
#include "tst_access.moc"
