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
    QString subject;         // unfolded and RFC 2047 decoded, blanks kept
    QString sender;          // the address of the single From mailbox; empty otherwise
    QString body;            // the text the command language reads (see bodyText)
    QStringList authResults; // values of the Authentication-Results headers, topmost first
    bool hasText = false;    // some part could be read as text; without one the body is empty
};

ParsedMail parseMail(const QByteArray& raw);
// Only what the filters read: subject, sender and Authentication-Results, from the header block alone,
// so a refused message's body is never decoded. The body stays empty.
ParsedMail parseMailHeaders(const QByteArray& raw);
// Only the body, as parseMail reads it; nothing when no part of the message can be read as text.
std::optional<QString> parseMailBody(const QByteArray& raw);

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
// dmarc=pass for that domain, or dkim=pass with a signing domain aligned to it: both have the same
// organizational domain by the public suffix list, and a public suffix aligns with nothing. Domains are
// compared without regard to case or a trailing dot.
bool senderVouched(const QStringList& authResults, const QString& sender, const QString& trustedAuthServId);

// Plain text of an HTML body: tags dropped first, then entities decoded, so "&lt;LOGI&gt;" is a command.
// Comments and script, style and head elements are dropped whole; an element without its end tag loses
// only its start tag. br and the ends of p, div, tr, li and h1..h6 are line breaks, and the source's own
// line breaks are spaces. Linear in the length of the text.
QString htmlToText(const QString& html);
// Undoes format=flowed soft breaks (RFC 3676), quote markers kept.
QString unflow(const QString& text, bool delSp);

// A reply as it goes on the wire: CRLF lines, UTF-8 quoted-printable body, RFC 2047 subject.
QByteArray composeMail(const OutgoingMail& mail, const QString& fromAddress);
