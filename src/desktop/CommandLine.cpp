/*
 * Turns the argument list into one CommandLine: an ordinary start, help, version, requests for a
 * running program, or an error text. Two option tables feed both the parser and the help text, so
 * a new option is entered once. parse() registers the options, checks the syntax and then has
 * readRemoteCommands() turn the requests into commands in the order given. Nothing here prints or
 * exits; the caller acts on the result.
 */
#include "CommandLine.h"

#include "ScheduleRules.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// One option for both the parser and the help. valueName is null for a plain flag, and that alone
// decides whether the parser expects a value. Descriptions are read as UTF-8, value names as
// Latin-1.
struct OptionText {
    QStringList names;
    const char* valueName;
    const char* description;
};

// Estonian help is written here rather than by QCommandLineParser, whose headings are English.
const QList<OptionText>& startOptions()
{
    static const QList<OptionText> options{
        {{QStringLiteral("h"), QStringLiteral("help")}, nullptr, "Näitab seda abiteksti ja lõpetab."},
        {{QStringLiteral("v"), QStringLiteral("version")}, nullptr, "Näitab programmi versiooni ja lõpetab."},
        {{QStringLiteral("minimized")},
         nullptr,
         "Käivitub peidetuna teavitusalas (kui seda pole, siis tegumiribale minimeerituna)."},
    };
    return options;
}

const QList<OptionText>& remoteOptions()
{
    static const QList<OptionText> options{
        {{QStringLiteral("show")}, nullptr, "Toob töötava Sorviku akna esile."},
        {{QStringLiteral("status")},
         nullptr,
         "Näitab kaheksa väljundi olekut ja juhtimisviisi, üks rida väljundi kohta: number, sees/väljas, "
         "käsitsi/kella järgi, taimeriga/stroboskoop ja nimi, tabeldusmärgiga eraldatud."},
        {{QStringLiteral("on")}, "N", "Lülitab väljundi N (1 kuni 8) sisse, nagu akna nupp."},
        {{QStringLiteral("for")},
         "AEG",
         "Koos --on N-ga: väljund lülitub AEG pärast ise välja (näiteks 90s, 15m, 2h; 1 sekund kuni 24 tundi)."},
        {{QStringLiteral("off")}, "N", "Lülitab väljundi N (1 kuni 8) välja, nagu akna nupp."},
        {{QStringLiteral("all-off")},
         nullptr,
         "Lülitab kõik väljundid välja ja võtab mailiga juhtimise maha, nagu akna STOP-nupp."},
        {{QStringLiteral("web-password")},
         nullptr,
         "Loeb standardsisendist ühe rea, veebilehe uue parooli (terminalis seda ei kuvata), ja salvestab "
         "selle soolatud räsi; töötav Sorvik kasutab seda kohe. Käib üksi, ilma teiste käskudeta."},
    };
    return options;
}

// Options that QApplication takes for itself; accepted here so that it still sees them.
const QStringList qtValueOptions{
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
    QStringLiteral("display"),         QStringLiteral("geometry"),
    QStringLiteral("style"),           QStringLiteral("stylesheet"),
};
// These take no value, so the argument after one of them is parsed on its own.
const QStringList qtFlagOptions{QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                                QStringLiteral("dograb"), QStringLiteral("sync")};

QString optionSpelling(const QStringList& names)
{
    QStringList spelled;
    for (const QString& n : names)
        spelled << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    return spelled.join(QStringLiteral(", "));
}

// Appends one entry per option: the spelling in the left column, the description wrapped beside
// it.
void appendOptions(QString& text, const QList<OptionText>& options)
{
    for (const OptionText& o : options) {
        QString left = optionSpelling(o.names);
        if (o.valueName)
            left += QStringLiteral(" ") + QString::fromLatin1(o.valueName);
        // Descriptions wrapped to 80 columns beside the option.
        constexpr int indent = 21;
        // Two blanks, the spelling padded to 18 and one more blank make 21 columns. A size above
        // 21 therefore means that the row already holds text.
        QString line = QStringLiteral("  ") + left.leftJustified(indent - 3) + QStringLiteral(" ");
        for (const QString& word : QString::fromUtf8(o.description).split(QLatin1Char(' '))) {
            // With 70 columns filled, a word of 9 still fits (70 + 1 + 9 = 80), while one of 10
            // moves to the next row. A row without a word is never broken, so a word too long for
            // any row is written whole instead of leaving blank rows.
            if (line.size() > indent && line.size() + 1 + word.size() > 80) {
                text += line + QStringLiteral("\n");
                line = QString(indent, QLatin1Char(' '));
            } else if (line.size() > indent) {
                line += QLatin1Char(' ');
            }
            line += word;
        }
        text += line + QStringLiteral("\n");
    }
}

// Starts from a fresh object, so commands read before the error do not reach the caller.
CommandLine failure(const QString& message)
{
    CommandLine c;
    c.action = CommandLine::Action::Error;
    c.error = message;
    return c;
}

} // namespace

QString CommandLine::versionText() { return QStringLiteral("sorvik %1\n").arg(QStringLiteral(SORVIK_VERSION)); }

QString CommandLine::helpText()
{
    QString text = QStringLiteral("Kasutus: sorvik [valik]\n"
                                  "\n"
                                  "Sorvik juhib jadaporti ühendatud kaheksa väljundiga releekasti.\n"
                                  "\n"
                                  "Valikud:\n");
    appendOptions(text, startOptions());
    text += QStringLiteral("\nKäsud töötavale Sorvikule (neid võib anda mitu, täidetakse antud järjekorras):\n");
    appendOptions(text, remoteOptions());
    text += QStringLiteral("\n"
                           "Sorvik töötab kasutaja kohta ühes eksemplaris: teine käivitamine toob töötava\n"
                           "Sorviku akna esile ja lõpetab.\n"
                           "\n"
                           "Lõpetamise kood: 0 õnnestus; 1 Sorvik ei tööta või käsku ei saanud täita;\n"
                           "2 vigane käsurida.\n");
    return text;
}

// The descriptions stay out of the parser because appendOptions() writes the help. A value name is
// what makes the parser take the next argument as the option's value.
void CommandLine::addRemoteOptions(QCommandLineParser& parser)
{
    for (const OptionText& o : remoteOptions())
        parser.addOption(o.valueName ? QCommandLineOption(o.names, QString(), QString::fromLatin1(o.valueName))
                                     : QCommandLineOption(o.names));
}

QString CommandLine::remoteOptionsHelp()
{
    QString text;
    appendOptions(text, remoteOptions());
    return text;
}

// Appends to commands without clearing it. On an error the list keeps what was read before the bad
// option, so a caller has to drop it when the returned text is not empty.
QString CommandLine::readRemoteCommands(const QCommandLineParser& parser, QList<RemoteCommand>& commands)
{
    // optionNames() keeps the order and the repeats of the command line; values() the values in that order.
    QHash<QString, int> seen;
    // seen counts how often each name has come up and so picks its value: in "--on 2 --off 3 --on
    // 5" the second "on" takes index 1 of its own values, the 5.
    for (const QString& name : parser.optionNames()) {
        std::optional<RemoteCommand> command;
        if (name == QLatin1String("on") || name == QLatin1String("off")) {
            const QString value = parser.values(name).value(seen[name]++);
            bool ok = false;
            const int n = value.trimmed().toInt(&ok);
            // Text that is no whole number goes on as 0, so fromName() alone decides what is
            // refused, and the message quotes the text as typed.
            command = RemoteCommand::fromName(name, ok ? n : 0);
            if (!command)
                return QStringLiteral("väljundi number peab olema 1 kuni 8, mitte \"%1\"").arg(value);
        } else if (name == QLatin1String("for")) {
            const QString value = parser.values(name).value(seen[name]++);
            // A duration belongs to the command just before it. "--on 2 --for 15m" passes; "--on 2
            // --off 3 --for 15m" fails because the last command is not On, and a second --for
            // fails because the seconds are already set.
            if (commands.isEmpty() || commands.last().kind != RemoteCommand::Kind::On || commands.last().seconds)
                return QStringLiteral("--for käib --on N järele, näiteks --on 2 --for 15m");
            const std::optional<int> seconds = parseDuration(value);
            if (!seconds)
                return QStringLiteral("aeg peab olema 1 sekund kuni 24 tundi, näiteks 90s, 15m või 2h, mitte \"%1\"")
                    .arg(value);
            // Changes the command already in the list; command itself stays empty, so nothing is
            // added below.
            commands.last().seconds = *seconds;
        } else {
            // Options that are no requests, such as --minimized or Qt's own, also come through
            // here; they add nothing when fromName() has no command for the name.
            command = RemoteCommand::fromName(name);
        }
        if (command)
            commands << *command;
    }
    return {};
}

// Counts commands, so --web-password given twice is refused as well.
QString CommandLine::webPasswordAlone(const QList<RemoteCommand>& commands)
{
    for (const RemoteCommand& c : commands)
        if (c.kind == RemoteCommand::Kind::WebPassword && commands.size() > 1)
            return QStringLiteral("--web-password käib üksi, ilma teiste käskudeta");
    return {};
}

// Call it only after the parser's parse() has failed. Unknown options are reported first, and only
// the first of them, with one dash for a single letter and two for a longer name.
QString CommandLine::parseError(const QCommandLineParser& parser)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().constFirst();
        return QStringLiteral("tundmatu valik \"%1\"")
            .arg((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    // Qt's message puts the option's name in single quotes; only that name is taken over. A
    // message without quotes is returned unchanged.
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    const QRegularExpressionMatch m = quoted.match(parser.errorText());
    return m.hasMatch() ? QStringLiteral("valikule \"%1\" puudub väärtus").arg(m.captured(1)) : parser.errorText();
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    // One dash or two: "-platform offscreen" is Qt's own option and must reach QApplication.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionText& o : startOptions())
        parser.addOption(o.valueName ? QCommandLineOption(o.names, QString(), QString::fromLatin1(o.valueName))
                                     : QCommandLineOption(o.names));
    addRemoteOptions(parser);
    // The values are accepted but not used here. Without a value name, "offscreen" in "-platform
    // offscreen" would be left over as a positional argument and refused below.
    for (const QString& name : qtValueOptions)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    for (const QString& name : qtFlagOptions)
        parser.addOption(QCommandLineOption(name));

    // parse() only reports, whereas process() would print Qt's text and end the program itself.
    if (!parser.parse(arguments))
        return failure(parseError(parser));
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("tundmatu argument \"%1\"").arg(parser.positionalArguments().constFirst()));

    // Tested before the requests are read, so "--help --on 9" still shows the help. With both
    // options given, help wins over version.
    if (parser.isSet(QStringLiteral("help"))) {
        CommandLine c;
        c.action = Action::Help;
        return c;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        CommandLine c;
        c.action = Action::Version;
        return c;
    }

    CommandLine c;
    c.minimized = parser.isSet(QStringLiteral("minimized"));
    if (const QString error = readRemoteCommands(parser, c.commands); !error.isEmpty())
        return failure(error);
    if (const QString error = webPasswordAlone(c.commands); !error.isEmpty())
        return failure(error);
    // Any request turns the start into a remote call; without one the action keeps its default,
    // Run.
    if (!c.commands.isEmpty()) {
        if (c.minimized)
            return failure(QStringLiteral("--minimized käivitab Sorviku ega käi koos käskudega töötavale Sorvikule"));
        c.action = Action::Remote;
    }
    return c;
}
