// Body extraction: HTML to text and format=flowed undone, on any text; and any text as a reply body
// comes back from the wire as it went.
#include "FuzzCheck.h"
#include "MailClient.h"
#include "MailMessage.h"

#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // the first byte picks the DelSp parameter, the rest is the body
    const bool delSp = data[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QString plain = htmlToText(text);
    if (!text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('&'))) {
        // no tag and no entity: only the line breaks of the source go, as in a browser
        static const QRegularExpression newlines(QStringLiteral("[\\r\\n]+"));
        FUZZ_CHECK(plain == QString(text).replace(newlines, QStringLiteral(" ")).trimmed());
    }

    const QString unflowed = unflow(text, delSp);
    if (!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('>')) && !text.contains(QLatin1Char('\r'))) {
        // no soft break and no quote: the lines stay as they are, joined with CRLF
        FUZZ_CHECK(unflowed == QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
    }
    unflow(plain, !delSp);

    // what a reader makes of the text: line breaks as CRLF, no invisible characters
    QString read = text;
    for (const char16_t c : {u'\uFEFF', u'\u200B', u'\u200C', u'\u200D', u'\u2060'})
        read.remove(QChar(c));
    read.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    read.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray wire = composeMail({QStringLiteral("boss@example.ee"), QStringLiteral("x"), text},
                                        QStringLiteral("sorvik@example.ee"));
    FUZZ_CHECK(wire.endsWith("\r\n"));
    FUZZ_CHECK(parseMail(wire).body == read);
    return 0;
}
