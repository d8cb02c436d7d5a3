#include "Application.h"

#include "Twips.h"

#include <QApplication>

void Application::configure()
{
    Service::configure();
    // Message boxes and the account dialog too: the desktop's font size would not fit the design.
    QApplication::setFont(designFont());
    // The window hides to the tray; only its unload ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::Application(SettingsStore& store, ModemLines& lines, Clock& clock, MailClient& mailClient,
                         std::function<QString(int)> portDevice, Autostart* autostart)
    : service(store, lines, clock, mailClient, window, prompts, this),
      dialogs(program, prompts, log.path(), &window,
              {&store, std::move(portDevice), autostart, &store, [this] { return reloadWeb(); }})
{
    window.attach(program);
    service.showRequested = [this] { window.restoreFromTray(); };
    QObject::connect(&window, &MainWindow::settingsRequested, &window, [this] { dialogs.settings(); });
    QObject::connect(&window, &MainWindow::aboutRequested, &window, [this] { dialogs.about(); });
    QObject::connect(&window, &MainWindow::mailIconClicked, &window, [this] { mail.onImage1Click(); });
}

Application::Application(SystemServices& services, Autostart* autostart)
    : Application(
          services.store, services.lines, services.clock, services.mailClient,
          [&ports = services.ports](int n) { return ports.devicePath(n); }, autostart)
{
    // The client exists before any window, so the logon dialog is handed to it here; it outlives the
    // Application, which takes the dialog back as it goes (no dialog is the user's Cancel).
    services.mailClient.setLogonPrompt(&dialogs);
    m_promptedClient = &services.mailClient;
    service.watchMail(services.store, services.passwords);
    service.linkMqtt(services.store, services.clock, services.mqttPasswords);
    MqttLink* link = service.mqtt();
    dialogs.offerMqtt(&services.store, [link](const QString& password) { link->takeSettings(password); });
    QObject::connect(link, &MqttLink::statusChanged, &window, [this](MqttLink::Status status, const QString& text) {
        using Look = MainWindow::MqttLook;
        window.setMqttStatus(status == MqttLink::Status::Connected    ? Look::Connected
                             : status == MqttLink::Status::Connecting ? Look::Connecting
                             : status == MqttLink::Status::Down       ? Look::Down
                                                                      : Look::Off,
                             text);
    });
    QObject::connect(link, &MqttLink::passwordNotKept, &window, [this] {
        prompts.message(Notices::Icon::Warning, QStringLiteral("Sorvik"),
                        QStringLiteral("MQTT maakleri parooli ei saanud võtmehoidjasse panna: see kehtib selle "
                                       "käivituse lõpuni. Püsivalt saab parooli anda failis (MQTT/PasswordFile) "
                                       "või süsteemi volitusena %1.")
                            .arg(MqttSettings::passwordSecret().credentialName));
    });
}

Application::~Application()
{
    if (m_promptedClient)
        m_promptedClient->setLogonPrompt(nullptr);
}

void Application::start()
{
    window.showWindow();
    window.addTrayIcon();
    // the start-up sequence, then the web server
    service.start();
}

void Application::showSettingsDialog() { dialogs.settings(); }

// The server says why it does not listen through its signal, during the reload.
QString Application::reloadWeb()
{
    QString problem;
    const QMetaObject::Connection told =
        QObject::connect(&service.web, &WebServer::problem, [&problem](const QString& text) { problem = text; });
    service.web.reload();
    QObject::disconnect(told);
    return problem;
}
