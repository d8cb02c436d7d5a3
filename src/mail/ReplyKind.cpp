/*
 * Maps each kind of reply to its fixed Estonian subject line, without any state.
 */
#include "ReplyKind.h"

// No default: a kind added without its subject does not build.
QString replySubject(ReplyKind kind)
{
    switch (kind) {
    case ReplyKind::Confirmation:
        return QStringLiteral("Sorviku käsu täitmise kinnitusteade");
    case ReplyKind::Log:
        return QStringLiteral("Sorviku logi");
    case ReplyKind::Status:
        return QStringLiteral("Sorviku hetkeseis");
    case ReplyKind::Times:
        return QStringLiteral("Sorviku väljundite lülitumisajad");
    case ReplyKind::BadCommand:
        return QStringLiteral("Sorvik ei saan'd  komandole pihta");
    case ReplyKind::NoTimes:
        return QStringLiteral("Sorvik ei saan'd  käsku täita");
    }
    // Reached only by a value that is no enumerator, such as a cast integer; behaviour is then
    // undefined.
    Q_UNREACHABLE();
}
