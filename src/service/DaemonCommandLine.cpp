/*
 * Turns sorvikd's argument list into one value that Daemon::run switches on: an action, with an
 * error text, commands or a store path where these apply. Parsing has no side effects: it prints
 * nothing, creates no file and does not exit. The checks run in a fixed order and the first
 * failure ends them, so a caller sees a single message. Option definitions and help text for the
 * remote commands come from CommandLine.
 */
#include "DaemonCommandLine.h"

#include "CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>

QString DaemonCommandLine::versionText() { return QStringLiteral("sorvikd %1\n").arg(QStringLiteral(SORVIK_VERSION)); }

QString DaemonCommandLine::helpText()
{
    return QStringLiteral(
               "Kasutus: sorvikd [valik]\n"
               "\n"
               "sorvikd juhib jadaporti ühendatud kaheksa väljundiga releekasti ilma aknata: kella järgi,\n"
               "stroboskoobina, meilikäskudega ja käsurealt (sorvik --status, --on N, --off N, --all-off).\n"
               "Ta töötab esiplaanil, teated lähevad standardveavoogu, ja lõpetab signaaliga SIGTERM või SIGINT.\n"
               "\n"
               "Valikud:\n"
               "  -h, --help         Näitab seda abiteksti ja lõpetab.\n"
               "  -v, --version      Näitab programmi versiooni ja lõpetab.\n"
               "  --store FAIL       Seaded ja olekud failis FAIL (vaikimisi kasutaja enda Sorviku fail);\n"
               "                     sündmuste logi sorvik.log on samas kaustas.\n"
               "\n"
               "Käsud töötavale Sorvikule, nagu sorvik neid annab (kasutaja enda Sorvikule, selle puudumisel\n"
               "süsteemi teenusele):\n") +
           CommandLine::remoteOptionsHelp() +
           QStringLiteral(
               "Kui ükski Sorvik ei tööta, salvestab --web-password räsi kasutaja enda faili või\n"
               "--store FAIL-iga faili FAIL.\n"
               "\n"
               "Sama andmefailiga töötab korraga üks Sorvik: kas aknaga programm või sorvikd.\n"
               "\n"
               "Lõpetamise kood: 0 õnnestus (teenus lõpetati signaaliga korrektselt); 1 ei saanud käivituda,\n"
               "Sorvik ei tööta või käsku ei saanud täita; 2 vigane käsurida.\n");
}

// Starts from a fresh object, so commands or a path parsed before the error do not reach the
// caller.
static DaemonCommandLine failure(const QString& message)
{
    DaemonCommandLine c;
    c.action = DaemonCommandLine::Action::Error;
    c.error = message;
    return c;
}

DaemonCommandLine DaemonCommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    // With this mode "-store x" reads as "--store x", not as the bundled letters s, t, o, r, e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption store(QStringLiteral("store"), QString(), QStringLiteral("FAIL"));
    parser.addOptions({help, version, store});
    CommandLine::addRemoteOptions(parser);
    // parse() only reports failure, whereas process() would print and exit by itself. An unknown
    // option therefore fails even next to --help.
    if (!parser.parse(arguments))
        return failure(CommandLine::parseError(parser));
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("tundmatu argument \"%1\"").arg(parser.positionalArguments().constFirst()));
    DaemonCommandLine c;
    // Help wins over version, and both return before the commands and --store are examined.
    if (parser.isSet(help)) {
        c.action = Action::Help;
        return c;
    }
    if (parser.isSet(version)) {
        c.action = Action::Version;
        return c;
    }
    if (const QString error = CommandLine::readRemoteCommands(parser, c.commands); !error.isEmpty())
        return failure(error);
    if (const QString error = CommandLine::webPasswordAlone(c.commands); !error.isEmpty())
        return failure(error);
    // The web password command is let through, because it alone may be combined with --store.
    if (!c.commands.isEmpty() && !CommandLine::isWebPassword(c.commands)) {
        if (parser.isSet(store))
            return failure(QStringLiteral("--store käivitab teenuse ega käi koos käskudega töötavale Sorvikule"));
        c.action = Action::Remote;
        return c;
    }
    if (parser.isSet(store)) {
        // A repeated option keeps each value: "--store a --store b" yields two and is refused.
        // isSet() guarantees at least one, which constFirst() needs.
        const QStringList values = parser.values(store);
        if (values.size() > 1)
            return failure(QStringLiteral("--store on antud mitu korda"));
        const QString path = values.constFirst();
        if (path.isEmpty())
            return failure(QStringLiteral("valikule \"--store\" puudub väärtus"));
        // A path that does not exist yet passes; Daemon::run creates its folder.
        if (QFileInfo(path).isDir())
            return failure(QStringLiteral("\"%1\" on kaust, mitte fail").arg(path));
        // Relative paths are resolved against the current directory at parsing.
        c.storePath = QFileInfo(path).absoluteFilePath();
    }
    // without a running program, the password goes into this store
    if (CommandLine::isWebPassword(c.commands))
        c.action = Action::Remote;
    // Without commands the action keeps the value it had at construction.
    return c;
}
