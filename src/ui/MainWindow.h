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

    void attach(Program& program);

    void setOutputLook(int output, bool on) override;
    void setAutoLamp(int output, bool filled) override;
    void setFrameCaption(int output, const QString& caption) override;
    void setClockLabel(const QString& text) override;
    void setDateLabel(const QString& text) override;
    void setPortLabel(const QString& text) override;
    void setPortProblem(const QString& problem) override;
    void setMailIconVisible(bool visible) override;
    void showWindow() override;
    void closeWindow() override;
    void addTrayIcon() override;
    void removeTrayIcon() override;

    void restoreFromTray();
    void restoreFromMenu();
    // Start-up shows the window hidden in the tray, or minimised where there is no tray.
    void setStartMinimized(bool minimized) { m_startMinimized = minimized; }

signals:
    // "Seaded", "?" and a click on the mail icon while the program runs; whoever builds the window opens
    // what they ask for.
    void settingsRequested();
    void aboutRequested();
    void mailIconClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void waitForTray();

    Program* m_program = nullptr;
    std::array<QGroupBox*, 8> m_frame{};
    std::array<QPushButton*, 8> m_relee{};
    std::array<QPushButton*, 8> m_auto{};
    std::array<Lamp*, 8> m_ledsv{};
    std::array<Lamp*, 8> m_ledauto{};
    QPushButton* m_comLisad = nullptr;
    QPushButton* m_comLopp = nullptr;
    QPushButton* m_comOff = nullptr;
    QPushButton* m_comLegal = nullptr;
    QLabel* m_image1 = nullptr;
    QLabel* m_kell = nullptr;
    QLabel* m_kuupaev = nullptr;
    QLabel* m_portLabel = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_popupSys = nullptr;
    QAction* m_popRestore = nullptr;
    QAction* m_popExit = nullptr;
    bool m_closing = false;
    bool m_startMinimized = false;
};
