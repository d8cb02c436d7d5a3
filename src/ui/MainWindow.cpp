#include "MainWindow.h"

#include "Lamp.h"
#include "Program.h"
#include "ScheduleRules.h"
#include "Twips.h"
#include "X11Taskbar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace {

const QColor red(0xFF, 0x00, 0x00);
const QColor green(0x00, 0xFF, 0x00);
const QColor blue(0x00, 0x00, 0xFF);

// "device: why", as the tray tells a port that stopped taking frames
QString linkProblem(const LinkStatus& status) { return status.device + QStringLiteral(": ") + status.problem; }

QLabel* blueLabel(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    l->setFont(labelFont());
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, blue);
    l->setPalette(pal);
    return l;
}

struct FramePlace {
    int left, top;
};
constexpr std::array<FramePlace, 8> framePlaces{
    {{120, 120}, {1800, 120}, {3480, 120}, {120, 840}, {1800, 840}, {3480, 840}, {120, 1680}, {1800, 1680}}};

} // namespace

MainWindow::MainWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Sorvik"));
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorvik - 2.01 - 9"));
    setWindowIcon(picture(QStringLiteral("sorvik.svg")));
    setFixedSize(px(5250), px(2865));

    for (int i = 0; i < 8; ++i) {
        auto* Frame = new QGroupBox(QStringLiteral("Relee %1").arg(i + 1), this);
        Frame->setObjectName(QStringLiteral("Frame%1").arg(i + 1));
        Frame->setGeometry(twipRect(framePlaces[i].left, framePlaces[i].top, 1455, 735));
        m_Frame[i] = Frame;

        auto* Relee = new QPushButton(QStringLiteral("S"), Frame);
        Relee->setObjectName(QStringLiteral("Relee%1").arg(i));
        Relee->setGeometry(twipRect(i == 0 ? 135 : 120, 240, 375, 375));
        Relee->setToolTip(QStringLiteral("Väljundi sisse/välja lülitamine"));
        Relee->setAutoDefault(false);
        Relee->setAccessibleName(QStringLiteral("Lülita sisse"));
        m_Relee[i] = Relee;

        auto* Auto = new QPushButton(Frame);
        Auto->setObjectName(QStringLiteral("Auto%1").arg(i));
        Auto->setGeometry(twipRect(480, 240, 375, 375));
        Auto->setIcon(QIcon(picturePixmap(QStringLiteral("clock.svg"), {24, 22})));
        Auto->setIconSize({24, 22});
        Auto->setToolTip(QStringLiteral("Väljundi juhtimine kella järgi"));
        Auto->setAutoDefault(false);
        Auto->setAccessibleName(QStringLiteral("Kella järgi"));
        m_Auto[i] = Auto;

        m_LEDAUTO[i] = new Lamp(blue, false, Frame);
        m_LEDAUTO[i]->setObjectName(QStringLiteral("LEDAUTO%1").arg(i));
        m_LEDAUTO[i]->setGeometry(twipRect(960, 240, 255, 135));
        m_LEDAUTO[i]->setAccessibleName(QStringLiteral("Juhtimine"));
        m_LEDAUTO[i]->setStateText(QStringLiteral("käsitsijuhtimine"));
        m_LEDSV[i] = new Lamp(green, true, Frame);
        m_LEDSV[i]->setObjectName(QStringLiteral("LEDSV%1").arg(i));
        m_LEDSV[i]->setGeometry(twipRect(960, 480, 255, 135));
        m_LEDSV[i]->setAccessibleName(QStringLiteral("Olek"));
        m_LEDSV[i]->setStateText(QStringLiteral("väljas"));

        connect(Relee, &QPushButton::clicked, this, [this, i] {
            if (m_program && m_program->running())
                m_program->manualToggle(i + 1);
        });
        connect(Auto, &QPushButton::clicked, this, [this, i] {
            if (m_program && m_program->running())
                m_program->autoToggle(i + 1);
        });
    }

    m_ComLisad = new QPushButton(QStringLiteral("Seaded"), this);
    m_ComLisad->setObjectName(QStringLiteral("ComLisad"));
    m_ComLisad->setGeometry(twipRect(3480, 1680, 735, 255));
    m_ComLisad->setToolTip(QStringLiteral("Lülitamise kellaaegade jms. seadmine"));
    connect(m_ComLisad, &QPushButton::clicked, this, &MainWindow::settingsRequested);

    m_ComLopp = new QPushButton(QStringLiteral("Lõpp"), this);
    m_ComLopp->setObjectName(QStringLiteral("ComLopp"));
    m_ComLopp->setGeometry(twipRect(3480, 1965, 735, 255));
    m_ComLopp->setToolTip(QStringLiteral("Töö lõpetamine"));
    connect(m_ComLopp, &QPushButton::clicked, this, [this] {
        if (m_program)
            m_program->ShutDown();
    });

    m_ComOFF = new QPushButton(this);
    m_ComOFF->setObjectName(QStringLiteral("ComOFF"));
    m_ComOFF->setGeometry(twipRect(4320, 1680, 615, 615));
    m_ComOFF->setIcon(QIcon(picturePixmap(QStringLiteral("stop.svg"), {32, 32})));
    m_ComOFF->setIconSize({32, 32});
    m_ComOFF->setToolTip(QStringLiteral("Lülitab kõik releed välja ja võtab mailiga juhtimise maha!"));
    m_ComOFF->setAccessibleName(QStringLiteral("STOP"));
    connect(m_ComOFF, &QPushButton::clicked, this, [this] {
        if (m_program && m_program->running())
            m_program->allOff();
    });

    m_ComLegal = new QPushButton(QStringLiteral("?"), this);
    m_ComLegal->setObjectName(QStringLiteral("ComLegal"));
    m_ComLegal->setGeometry(twipRect(4320, 2370, 615, 255));
    m_ComLegal->setToolTip(QStringLiteral("Info programmi kohta"));
    connect(m_ComLegal, &QPushButton::clicked, this, &MainWindow::aboutRequested);

    for (QPushButton* b : {m_ComLisad, m_ComLopp, m_ComOFF, m_ComLegal})
        b->setAutoDefault(false);

    m_Image1 = new QLabel(this);
    m_Image1->setObjectName(QStringLiteral("Image1"));
    m_Image1->setGeometry(twipRect(3585, 2235, 465, 360));
    m_Image1->setPixmap(picturePixmap(QStringLiteral("envelope.svg"), {32, 32}));
    m_Image1->setScaledContents(true);
    m_Image1->setToolTip(QStringLiteral("Mailiga juhtimine sees! Vajuta ja maili kontrollitakse kohe!"));
    m_Image1->setCursor(Qt::PointingHandCursor);
    m_Image1->setAccessibleName(QStringLiteral("Kontrolli maili"));
    m_Image1->hide();

    blueLabel(this, QStringLiteral("Täna:"), twipRect(120, 2520, 495, 255))->setObjectName(QStringLiteral("Label1"));
    m_Kell = blueLabel(this, QStringLiteral("00:00:00"), twipRect(360, 2520, 1335, 255));
    m_Kell->setObjectName(QStringLiteral("Kell"));
    m_Kell->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // narrower than the design's 1335, which left room only for blanks: the MQTT label sits after it
    m_Kuupaev = blueLabel(this, QStringLiteral("00-00-0000"), twipRect(1680, 2520, 1080, 255));
    m_Kuupaev->setObjectName(QStringLiteral("Kuupaev"));
    blueLabel(this, QStringLiteral("Port:"), twipRect(3360, 2520, 480, 255))->setObjectName(QStringLiteral("Label2"));
    m_PortLabel = blueLabel(this, QString(), twipRect(3840, 2520, 255, 255));
    m_PortLabel->setObjectName(QStringLiteral("PortLabel"));
    m_MqttLabel = blueLabel(this, QStringLiteral("MQTT"), twipRect(2835, 2520, 525, 255));
    m_MqttLabel->setObjectName(QStringLiteral("MqttLabel"));
    m_MqttLabel->setAccessibleName(QStringLiteral("MQTT"));
    m_MqttLabel->hide();

    m_mPopupSys = new QMenu(QStringLiteral("&SysTray "), this);
    m_mPopupSys->setObjectName(QStringLiteral("mPopupSys"));
    m_mPopRestore = m_mPopupSys->addAction(QStringLiteral("&Restore"));
    m_mPopRestore->setObjectName(QStringLiteral("mPopRestore"));
    m_mPopExit = m_mPopupSys->addAction(QStringLiteral("&Exit"));
    m_mPopExit->setObjectName(QStringLiteral("mPopExit"));
    connect(m_mPopRestore, &QAction::triggered, this, &MainWindow::onmPopRestoreClick);
    connect(m_mPopExit, &QAction::triggered, this, [this] { close(); });

    // Key preview: the window sees every key typed into it before the focused control does. On its own
    // widgets only: a filter on the application would also see every timer event of every tick.
    installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

MainWindow::~MainWindow() { removeTrayIcon(); }

void MainWindow::attach(Program& program)
{
    m_program = &program;
    // Only the two values the lamps know are painted; any other stored number leaves them as they are.
    connect(&program, &Program::outputStateChanged, this, [this](int n, double state) {
        if (state == 0 || state == 1)
            setOutputLook(n, state == 1);
    });
    connect(&program, &Program::controlModeChanged, this, [this](int n, double mode) {
        if (mode == 0 || mode == 1)
            setAutoLamp(n, mode == 1);
    });
    // What the lamps show is what the box does only while frames reach it.
    connect(&program, &Program::linkStatusChanged, this, [this](const LinkStatus& status) {
        for (Lamp* lamp : m_LEDSV)
            lamp->setConfirmed(status.working);
        if (status.working != m_linkWorking) {
            m_linkWorking = status.working;
            if (status.working)
                trayNotice(QStringLiteral("Releed saavad jälle käske"),
                           QStringLiteral("Väljundite olekud jõuavad jälle seadmesse %1.").arg(status.device), false);
            else
                trayNotice(QStringLiteral("Releed ei saa juhtida"),
                           linkProblem(status) + QStringLiteral(". Väljundite olekud pole kinnitatud."), true);
        }
        updateTrayTip();
    });
    connect(&program, &Program::mailControlEndedByAllOff, this, [this] {
        trayNotice(QStringLiteral("Mailiga juhtimine lülitus välja"),
                   QStringLiteral("Kõik väljundid lülitati välja ja maili enam ei kontrollita, kuni mailiga "
                                  "juhtimine seadetes uuesti sisse lülitatakse."),
                   true);
    });
    // a strobing output is listed as flashing whatever its state: its flips leave the tip as it is
    connect(&program, &Program::outputStateChanged, this, [this](int n) {
        if (!m_strobing[n - 1])
            updateTrayTip();
    });
    connect(&program, &Program::nameChanged, this, &MainWindow::updateTrayTip);
    connect(&program, &Program::outputModeChanged, this, [this](int n, double mode) {
        m_strobing[n - 1] = isSet(mode);
        updateTrayTip();
        m_LEDSV[n - 1]->setStateText(stateText(n, m_LEDSV[n - 1]->colour() == red));
    });
    connect(&program, &Program::nameChanged, this, &MainWindow::setFrameCaption);
    connect(&program, &Program::secondsLeftOnChanged, this, &MainWindow::setSecondsLeftOn);
    connect(&program, &Program::mailControlChanged, this, &MainWindow::setMailIconVisible);
    // Closing is the end of the program, and the program's end is the window's.
    connect(&program, &Program::closeRequested, this, [this] { close(); });
}

void MainWindow::setOutputLook(int output, bool on)
{
    m_Relee[output - 1]->setText(on ? QStringLiteral("V") : QStringLiteral("S"));
    m_Relee[output - 1]->setAccessibleName(on ? QStringLiteral("Lülita välja") : QStringLiteral("Lülita sisse"));
    m_LEDSV[output - 1]->setColour(on ? red : green);
    m_LEDSV[output - 1]->setStateText(stateText(output, on));
}

// a strobe's flips would be ten announcements a second: it is heard as flashing
QString MainWindow::stateText(int output, bool on) const
{
    return m_strobing[output - 1] ? QStringLiteral("vilgub") : on ? QStringLiteral("sees") : QStringLiteral("väljas");
}

void MainWindow::setAutoLamp(int output, bool filled)
{
    m_LEDAUTO[output - 1]->setFilled(filled);
    m_LEDAUTO[output - 1]->setStateText(filled ? QStringLiteral("automaatjuhtimine")
                                               : QStringLiteral("käsitsijuhtimine"));
}

void MainWindow::setFrameCaption(int output, const QString& caption)
{
    m_names[output - 1] = caption;
    // the blanks only pad the name in its box; a screen reader would read them out
    m_Frame[output - 1]->setAccessibleName(caption.trimmed());
    setSecondsLeftOn(output, m_secondsLeft[output - 1]);
}

// The frame has no room of its own for it: the name's padding gives way to "m:ss" (or "h:mm:ss").
void MainWindow::setSecondsLeftOn(int output, qint64 seconds)
{
    const int i = output - 1;
    m_secondsLeft[i] = seconds;
    QGroupBox* frame = m_Frame[i];
    if (seconds < 0) {
        frame->setTitle(m_names[i].isNull() ? QStringLiteral("Relee %1").arg(output) : m_names[i]);
        frame->setToolTip(QString());
        return;
    }
    const QString left = seconds >= 3600
                             ? QStringLiteral("%1:%2:%3")
                                   .arg(seconds / 3600)
                                   .arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'))
                                   .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                             : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    const QString name = m_names[i].isNull() ? QStringLiteral("Relee %1").arg(output) : m_names[i].trimmed();
    frame->setTitle(name + QLatin1Char(' ') + left);
    frame->setToolTip(QStringLiteral("Lülitub välja %1 pärast").arg(durationText(seconds)));
}

void MainWindow::setClockLabel(const QString& text) { m_Kell->setText(text); }

void MainWindow::setDateLabel(const QString& text) { m_Kuupaev->setText(text); }

void MainWindow::setPortLabel(const QString& text) { m_PortLabel->setText(text); }

void MainWindow::setMqttStatus(MqttLook look, const QString& text)
{
    m_MqttLabel->setVisible(look != MqttLook::Off);
    m_MqttLabel->setToolTip(text);
    m_MqttLabel->setAccessibleDescription(text);
    // green while connected, grey while connecting, red while the broker cannot be reached
    QPalette palette = m_MqttLabel->palette();
    palette.setColor(QPalette::WindowText, look == MqttLook::Connected    ? QColor(0, 128, 0)
                                           : look == MqttLook::Connecting ? QColor(128, 128, 128)
                                                                          : QColor(192, 0, 0));
    m_MqttLabel->setPalette(palette);
}

void MainWindow::setPortProblem(const QString& problem)
{
    if (problem == m_PortLabel->toolTip())
        return;
    m_PortLabel->setToolTip(problem);
    QPalette palette = m_PortLabel->palette();
    palette.setColor(QPalette::WindowText, problem.isEmpty() ? blue : red);
    m_PortLabel->setPalette(palette);
}

void MainWindow::setMailIconVisible(bool visible) { m_Image1->setVisible(visible); }

void MainWindow::showWindow()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    if (m_startMinimized && QSystemTrayIcon::isSystemTrayAvailable())
        return; // the tray icon, added next, brings it back
    if (m_startMinimized) {
        showMinimized();
        waitForTray();
    } else {
        show();
    }
    // Painted before the rest of start-up runs; no timer is armed yet, so nothing else can run here.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// A session's autostart may run before its panel offers a tray: the minimised window goes into the tray
// once there is one, unless the user has brought it up meanwhile.
void MainWindow::waitForTray()
{
    auto* poll = new QTimer(this);
    poll->setInterval(500);
    connect(poll, &QTimer::timeout, this, [this, poll, left = 120]() mutable {
        const bool minimized = windowState() & Qt::WindowMinimized;
        if (minimized && m_tray && QSystemTrayIcon::isSystemTrayAvailable())
            hide();
        else if (minimized && --left > 0)
            return;
        poll->deleteLater();
        poll->stop();
    });
    poll->start();
}

void MainWindow::addTrayIcon()
{
    if (m_tray)
        return;
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(QStringLiteral("Sorvik"));
    m_tray->setContextMenu(m_mPopupSys);
    updateTrayTip();
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            restoreFromTray();
    });
    m_tray->show();
}

void MainWindow::updateTrayTip()
{
    if (!m_program || !m_tray)
        return;
    const OutputTable& t = m_program->table();
    QStringList on, flashing;
    for (int n = 1; n <= OutputCount; ++n) {
        const QString name = QStringLiteral("%1 %2").arg(n).arg(t.KeyName[n].trimmed());
        if (m_strobing[n - 1])
            flashing << name;
        else if (isSet(t.OutputState[n]))
            on << name;
    }
    QStringList lines{QStringLiteral("Sorvik")};
    lines << (on.isEmpty() ? QStringLiteral("Sees: mitte ükski")
                           : QStringLiteral("Sees: ") + on.join(QStringLiteral(", ")));
    if (!flashing.isEmpty())
        lines << QStringLiteral("Vilgub: ") + flashing.join(QStringLiteral(", "));
    lines << (m_linkWorking ? QStringLiteral("Port %1 töötab").arg(m_program->portNumber())
                            : QStringLiteral("Releed ei saa juhtida: ") + linkProblem(m_program->linkStatus()));
    const QString tip = lines.join(QLatin1Char('\n'));
    // a strobe publishes ten flips a second; the tip changes only when an output's lot does
    if (tip != m_tray->toolTip())
        m_tray->setToolTip(tip);
}

void MainWindow::trayNotice(const QString& title, const QString& text, bool warning)
{
    if (!m_tray)
        return;
    m_tray->showMessage(title, text, warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 10000);
    emit trayNoticeShown(title, text);
}

void MainWindow::removeTrayIcon()
{
    if (!m_tray)
        return;
    m_tray->hide();
    delete m_tray;
    m_tray = nullptr;
}

void MainWindow::restoreFromTray()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    activateWindow();
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
}

void MainWindow::onmPopRestoreClick()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    activateWindow();
    show();
    raise();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_Image1 && event->type() == QEvent::MouseButtonRelease) {
        // the left button only: a right click (for a menu, say) must not poll
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_program && m_program->running())
            emit mailIconClicked();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    // Qt offers the press to the focus widget first; taking it there means it is seen once and goes no further.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // The focused button is pressed as in any window; with nothing to press the key goes nowhere.
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && key->key() == Qt::Key_Space)
            return false; // the button presses on the key's press and clicks on its release
        if (button && !key->isAutoRepeat())
            button->animateClick();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        // ComOFF is the window's cancel button
        m_ComOFF->animateClick();
        return true;
    }
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab || key->text().isEmpty())
        return false;
    if (m_program && m_program->running())
        m_program->characterKey(key->text().at(0));
    return true;
}

void MainWindow::showEvent(QShowEvent* event)
{
    // Sent before the window is mapped: the window manager reads the state as it maps it. Without a tray
    // the taskbar is the only way back to a minimised window, so the button stays.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        skipTaskbar(windowHandle());
    QWidget::showEvent(event);
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Hidden only where a tray icon can bring the window back; otherwise it stays on the taskbar.
    if ((windowState() & Qt::WindowMinimized) && m_tray && QSystemTrayIcon::isSystemTrayAvailable())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    m_closing = true;
    removeTrayIcon();
    if (m_program)
        m_program->unload();
    event->accept();
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
