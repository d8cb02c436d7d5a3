#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

struct OutgoingMail;

// What a poll needs of one fetched message.
struct ParsedMail {
    QString subject;         // RFC 2047 decoded
    QString sender;          // addr-spec of the single From mailbox; empty otherwise
    QString body;            // the text the command language reads (see bodyText)
    QStringList authResults; // values of the Authentication-Results headers, topmost first
};

ParsedMail parseMail(const QByteArray& raw);

// One Authentication-Results value read by the grammar of RFC 8601: quoted strings and nested comments
// hide nothing, and the first word is the authserv-id. Nothing when the value does not parse.
struct AuthResults {
    struct Result {
        QString method;                    // lower case, without a version
        QString result;                    // lower case
        QMap<QString, QString> properties; // "header.d" -> "example.ee"; ptype.property in lower case
    };
    QString authServId;
    QList<Result> results;
};
std::optional<AuthResults> parseAuthResults(const QString& value);

// Whether the receiving server vouches for the From domain of the sender: the topmost
// Authentication-Results block of the trusted server (or the topmost one when no id is set) carries
// dmarc=pass for that domain, or dkim=pass with a signing domain aligned to it.
bool senderVouched(const QStringList& authResults, const QString& sender, const QString& trustedAuthServId);

// Plain text of an HTML body: tags dropped first, then entities decoded, so "&lt;LOGI&gt;" is a command.
QString htmlToText(const QString& html);
// Undoes format=flowed soft breaks (RFC 3676), quote markers kept.
QString unflow(const QString& text, bool delSp);

// A reply as it goes on the wire: CRLF lines, UTF-8 quoted-printable body, RFC 2047 subject.
QByteArray composeMail(const OutgoingMail& mail, const QString& fromAddress);
