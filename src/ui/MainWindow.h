#pragma once

#include "MainDisplay.h"

#include <QWidget>
#include <array>

class Program;
class Lamp;
class QGroupBox;
class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QMenu;
class QAction;

// The main window "Sorvik": eight output groups, clock, date and port labels, the mail icon, and the
// tray icon that brings the window back when it has been minimised out of sight.
class MainWindow : public QWidget, public MainDisplay {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // The window follows what the program publishes, and its controls ask the program.
    void attach(Program& program);

    // Caption "V" and a red lamp when on, caption "S" and a green lamp when off.
    void setOutputLook(int output, bool on);
    // The automatic-control lamp: filled blue or outline only.
    void setAutoLamp(int output, bool filled);
    void setFrameCaption(int output, const QString& caption);
    // The time until the output goes off by its limit, after its name; −1 for none.
    void setSecondsLeftOn(int output, qint64 seconds);
    void setMailIconVisible(bool visible);
    void setClockLabel(const QString& text) override;
    void setDateLabel(const QString& text) override;
    void setPortLabel(const QString& text) override;
    void setPortProblem(const QString& problem) override;
    // The MQTT link beside the port: hidden while it is off; the whole text is the label's tooltip.
    enum class MqttLook { Off, Connecting, Connected, Down };
    void setMqttStatus(MqttLook look, const QString& text);

    // Shown and repainted at once, before the program starts up behind it.
    void showWindow();
    void addTrayIcon();
    void removeTrayIcon();

    void restoreFromTray();
    void onmPopRestoreClick();
    // Start-up shows the window hidden in the tray, or minimised where there is no tray.
    void setStartMinimized(bool minimized) { m_startMinimized = minimized; }

signals:
    // "Seaded", "?" and a click on the mail icon while the program runs; whoever builds the window opens
    // what they ask for.
    void settingsRequested();
    void aboutRequested();
    void mailIconClicked();
    // A notification went to the tray: sending stopped or resumed, or all-off ended mail control.
    void trayNoticeShown(const QString& title, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void waitForTray();
    // The tray icon's tooltip: the outputs that are on (and flashing) and whether frames reach the box.
    void updateTrayTip();
    QString stateText(int output, bool on) const;
    void trayNotice(const QString& title, const QString& text, bool warning);

    Program* m_program = nullptr;
    std::array<QGroupBox*, 8> m_Frame{};
    std::array<QPushButton*, 8> m_Relee{};
    std::array<QPushButton*, 8> m_Auto{};
    std::array<Lamp*, 8> m_LEDSV{};
    std::array<Lamp*, 8> m_LEDAUTO{};
    std::array<QString, 8> m_names{};
    std::array<qint64, 8> m_secondsLeft{-1, -1, -1, -1, -1, -1, -1, -1};
    QPushButton* m_ComLisad = nullptr;
    QPushButton* m_ComLopp = nullptr;
    QPushButton* m_ComOFF = nullptr;
    QPushButton* m_ComLegal = nullptr;
    QLabel* m_Image1 = nullptr;
    QLabel* m_Kell = nullptr;
    QLabel* m_Kuupaev = nullptr;
    QLabel* m_PortLabel = nullptr;
    QLabel* m_MqttLabel = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_mPopupSys = nullptr;
    QAction* m_mPopRestore = nullptr;
    QAction* m_mPopExit = nullptr;
    bool m_closing = false;
    bool m_startMinimized = false;
    std::array<bool, 8> m_strobing{};
    bool m_linkWorking = true;
};
