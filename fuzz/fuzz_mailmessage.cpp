// A fetched message as the server hands it over: parsed, its sender vouched for or not.
#include "FuzzCheck.h"
#include "MailMessage.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    const ParsedMail mail = parseMail(raw);
    // the filters read the header block alone, and must read there what the whole message says
    const ParsedMail headers = parseMailHeaders(raw);
    FUZZ_CHECK(headers.subject == mail.subject && headers.sender == mail.sender &&
               headers.authResults == mail.authResults && headers.body.isEmpty());
    const bool anyServer = senderVouched(mail.authResults, mail.sender, QString());
    const bool trusted = senderVouched(mail.authResults, mail.sender, QStringLiteral("mx.example.ee"));
    if (!mail.sender.contains(QLatin1Char('@')))
        FUZZ_CHECK(!anyServer && !trusted);
    if (mail.authResults.isEmpty())
        FUZZ_CHECK(!anyServer && !trusted);
    // the trusted server's block is the topmost one of that id; with no id the topmost block counts
    if (!mail.authResults.isEmpty() && mail.authResults.first().startsWith(QLatin1String("mx.example.ee;")))
        FUZZ_CHECK(anyServer == trusted);
    return 0;
}
