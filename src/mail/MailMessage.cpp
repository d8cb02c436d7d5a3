#include <gmime/gmime.h>
#include <libpsl.h>

#include "MailMessage.h"

#include "MailClient.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringView>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

void ensureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T> struct GObjectDeleter {
    void operator()(T* p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

QString decodeText(const QByteArray& bytes, const char* charset)
{
    // GMime keeps a comment after the value as part of it: "utf-8 (Unicode)"
    const QByteArray name = QByteArray(charset ? charset : "").split('(').first().trimmed();
    if (!name.isEmpty()) {
        QStringDecoder decoder(name.constData());
        if (decoder.isValid()) {
            const QString text = decoder.decode(bytes);
            if (!decoder.hasError())
                return text;
        }
    }
    QStringDecoder fallback("windows-1252");
    return fallback.decode(bytes);
}

QByteArray streamBytes(GMimeStream* stream)
{
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

QByteArray partBytes(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    return streamBytes(out.get());
}

// Whether a Content-Type value begins with type "/" subtype, both tokens of RFC 2045, with the blanks
// and comments that RFC 822 allows around them.
bool namesMediaType(const char* value)
{
    const char* p = value;
    const auto skipBlanksAndComments = [&p] {
        for (;;) {
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
                ++p;
            if (*p != '(')
                return;
            for (int depth = 0; *p; ++p) {
                if (*p == '\\' && p[1]) {
                    ++p;
                } else if (*p == '(') {
                    ++depth;
                } else if (*p == ')' && --depth == 0) {
                    ++p;
                    break;
                }
            }
        }
    };
    const auto token = [&p] {
        const char* start = p;
        while (*p > ' ' && *p < 127 && !std::strchr("()<>@,;:\\\"/[]?=", *p))
            ++p;
        return p > start;
    };
    skipBlanksAndComments();
    if (!token())
        return false;
    skipBlanksAndComments();
    if (*p != '/')
        return false;
    ++p;
    skipBlanksAndComments();
    return token();
}

// RFC 2045 section 5.2: a Content-Type that names no media type ("text", "<html>", nothing at all) is
// read as the default, text/plain, and what parameters it has still count, so "text; charset=utf-8" is
// UTF-8. GMime makes such a part application/octet-stream and drops the parameters.
void defaultUnnamedType(GMimeObject* object)
{
    const char* value = g_mime_object_get_header(object, "Content-Type");
    if (!value || namesMediaType(value))
        return;
    GPtr<GMimeContentType> plain(g_mime_content_type_new("text", "plain"));
    if (const char* semicolon = std::strchr(value, ';')) {
        GPtr<GMimeParamList> params(g_mime_param_list_parse(nullptr, semicolon + 1));
        const int count = params ? g_mime_param_list_length(params.get()) : 0;
        // only what reading the text needs: GMime encodes every parameter again, and a stranger's
        // parameters made it ask for 4 GB
        for (int i = 0; i < count; ++i) {
            GMimeParam* param = g_mime_param_list_get_parameter_at(params.get(), i);
            const char* name = g_mime_param_get_name(param);
            const char* given = g_mime_param_get_value(param);
            const bool needed = name && (!g_ascii_strcasecmp(name, "charset") || !g_ascii_strcasecmp(name, "format") ||
                                         !g_ascii_strcasecmp(name, "delsp"));
            if (needed && given && std::strlen(given) <= 64)
                g_mime_content_type_set_parameter(plain.get(), name, given);
        }
    }
    g_mime_object_set_content_type(object, plain.get());
}

// Depth first: the first text/plain part that is not an attachment, else the first such text/html.
void findTextParts(GMimeObject* object, GMimePart*& plain, GMimePart*& html)
{
    if (!object || plain)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        // a signed message carries its content in the first part and the signature after it
        const int parts = GMIME_IS_MULTIPART_SIGNED(object) ? std::min(count, 1) : count;
        for (int i = 0; i < parts && !plain; ++i)
            findTextParts(g_mime_multipart_get_part(multipart, i), plain, html);
        return;
    }
    if (!GMIME_IS_PART(object))
        return; // an attached message is not the body
    GMimePart* part = GMIME_PART(object);
    if (g_mime_part_is_attachment(part))
        return;
    defaultUnnamedType(object);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (g_mime_content_type_is_type(type, "text", "plain"))
        plain = part;
    else if (!html && g_mime_content_type_is_type(type, "text", "html"))
        html = part;
}

QString withCrlf(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

QString withoutInvisibles(QString text)
{
    for (const char16_t c : {u'\uFEFF', u'\u200B', u'\u200C', u'\u200D', u'\u2060'})
        text.remove(QChar(c));
    return text;
}

// Nothing when no part can be read as text.
std::optional<QString> bodyText(GMimeMessage* message)
{
    GMimePart* plain = nullptr;
    GMimePart* html = nullptr;
    findTextParts(g_mime_message_get_mime_part(message), plain, html);
    GMimePart* part = plain ? plain : html;
    if (!part)
        return std::nullopt;
    GMimeObject* object = GMIME_OBJECT(part);
    QString text = decodeText(partBytes(part), g_mime_object_get_content_type_parameter(object, "charset"));
    if (plain) {
        const char* format = g_mime_object_get_content_type_parameter(object, "format");
        if (format && g_ascii_strcasecmp(format, "flowed") == 0) {
            const char* delsp = g_mime_object_get_content_type_parameter(object, "delsp");
            text = unflow(text, delsp && g_ascii_strcasecmp(delsp, "yes") == 0);
        }
    } else {
        text = htmlToText(text);
    }
    return withCrlf(withoutInvisibles(text));
}

} // namespace

QString unflow(const QString& text, bool delSp)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    QStringList out;
    QString paragraph;
    int paragraphDepth = -1;
    bool open = false;
    for (const QString& raw : lines) {
        int depth = 0;
        while (depth < raw.size() && raw.at(depth) == QLatin1Char('>'))
            ++depth;
        QString content = raw.mid(depth);
        if (content.startsWith(QLatin1Char(' ')))
            content.remove(0, 1); // space-stuffing
        const bool flowed = content.endsWith(QLatin1Char(' ')) && content != QLatin1String("-- ");
        if (open && depth != paragraphDepth) {
            out << QString(paragraphDepth, QLatin1Char('>')) + (paragraphDepth ? QStringLiteral(" ") : QString()) +
                       paragraph;
            paragraph.clear();
            open = false;
        }
        if (flowed && delSp)
            content.chop(1);
        paragraph += content;
        paragraphDepth = depth;
        open = true;
        if (!flowed) {
            out << QString(depth, QLatin1Char('>')) + (depth ? QStringLiteral(" ") : QString()) + paragraph;
            paragraph.clear();
            open = false;
        }
    }
    if (open)
        out << QString(paragraphDepth, QLatin1Char('>')) + (paragraphDepth ? QStringLiteral(" ") : QString()) +
                   paragraph;
    return out.join(QStringLiteral("\r\n"));
}

namespace {

// \b and \s as the pattern syntax has them without Unicode properties: ASCII only
bool isWordChar(QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_')); }

bool isAsciiSpace(QChar c) { return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r')); }

bool namedAt(QStringView s, qsizetype at, QLatin1StringView name)
{
    return s.size() - at >= name.size() && s.mid(at, name.size()).compare(name, Qt::CaseInsensitive) == 0;
}

// A tag name at the position, ended as \b ends a word.
bool tagNamedAt(QStringView s, qsizetype at, QLatin1StringView name)
{
    const qsizetype end = at + name.size();
    return namedAt(s, at, name) && end < s.size() && !isWordChar(s.at(end));
}

// One pass over the HTML that drops what a reader never sees. Comments go first, then script, style and
// head elements, then line-break tags, then any other tag: a tag ends at the first ">" that none of the
// earlier kinds holds, so "<a <br> b>" is one tag and "x <5<br>" keeps its "<5". Where a search ahead
// failed is remembered, since it would fail from any later place too, and a search from an earlier place
// stops there: no stretch of the text is scanned more than a few times, whatever the text.
class TagDropper {
public:
    explicit TagDropper(QStringView html) : s(html)
    {
        m_noCommentEndFrom = s.size();
        m_noEndTagFrom.fill(s.size());
        m_noTagEndFrom.fill(s.size());
    }

    QString run()
    {
        QString out;
        out.reserve(s.size());
        bool inLineBreak = false; // the text's own line breaks are one space, also across a dropped comment
        for (qsizetype i = 0; i < s.size();) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                if (!inLineBreak)
                    out += QLatin1Char(' ');
                inLineBreak = true;
                ++i;
                continue;
            }
            if (c == QLatin1Char('<')) {
                if (const qsizetype end = unseenEnd(i); end >= 0) {
                    i = end;
                    continue;
                }
                if (const qsizetype end = breakEnd(i); end >= 0) {
                    out += QLatin1Char('\n');
                    inLineBreak = false;
                    i = end;
                    continue;
                }
                if (const qsizetype end = tagEnd(i, Tag); end >= 0) {
                    inLineBreak = false;
                    i = end;
                    continue;
                }
            }
            // text, or a "<" that no tag closes
            out += c;
            inLineBreak = false;
            ++i;
        }
        return out;
    }

private:
    enum Kind { HiddenStart, Break, Tag, KindCount };
    static constexpr std::array<QLatin1StringView, 3> hidden{QLatin1StringView("script"), QLatin1StringView("style"),
                                                             QLatin1StringView("head")};

    // The position after a comment or a script, style or head element at from, or -1.
    qsizetype unseenEnd(qsizetype from)
    {
        const qsizetype end = commentEnd(from);
        return end >= 0 ? end : hiddenEnd(from);
    }

    // The position after "<!-- ... -->" at from, or -1.
    qsizetype commentEnd(qsizetype from)
    {
        const qsizetype start = from + 4;
        if (start >= m_noCommentEndFrom || !s.mid(from).startsWith(QLatin1String("<!--")))
            return -1;
        // only an end that begins before the place of the last failed search
        const qsizetype end = s.first(std::min(s.size(), m_noCommentEndFrom + 2)).indexOf(QLatin1String("-->"), start);
        if (end < 0) {
            m_noCommentEndFrom = start;
            return -1;
        }
        return end + 3;
    }

    // The position after the ">" of a tag of the kind at from: the first ">" outside what goes before
    // that kind. -1 when none is left.
    qsizetype tagEnd(qsizetype from, Kind kind)
    {
        for (qsizetype j = from + 1; j < m_noTagEndFrom[kind];) {
            const QChar c = s.at(j);
            if (c == QLatin1Char('>'))
                return j + 1;
            if (c == QLatin1Char('<')) {
                qsizetype end = commentEnd(j);
                if (end < 0 && kind != HiddenStart)
                    end = hiddenEnd(j);
                if (end < 0 && kind == Tag)
                    end = breakEnd(j);
                if (end >= 0) {
                    j = end;
                    continue;
                }
            }
            ++j;
        }
        m_noTagEndFrom[kind] = std::min(m_noTagEndFrom[kind], from + 1);
        return -1;
    }

    // The position after a script, style or head element whose start tag is at from, or -1 when it is
    // none or has no end tag; such a start tag is dropped as any other tag.
    qsizetype hiddenEnd(qsizetype from)
    {
        for (std::size_t k = 0; k < hidden.size(); ++k) {
            const QLatin1StringView name = hidden[k];
            if (!tagNamedAt(s, from + 1, name))
                continue;
            const qsizetype start = tagEnd(from, HiddenStart);
            if (start < 0)
                return -1;
            for (qsizetype j = start; j < m_noEndTagFrom[k];) {
                if (s.at(j) != QLatin1Char('<')) {
                    ++j;
                    continue;
                }
                if (const qsizetype end = commentEnd(j); end >= 0) {
                    j = end; // an end tag inside a comment does not count
                    continue;
                }
                if (j + 1 < s.size() && s.at(j + 1) == QLatin1Char('/') && namedAt(s, j + 2, name)) {
                    qsizetype m = j + 2 + name.size();
                    while (m < s.size() && isAsciiSpace(s.at(m)))
                        ++m;
                    if (m < s.size() && s.at(m) == QLatin1Char('>'))
                        return m + 1;
                }
                ++j;
            }
            m_noEndTagFrom[k] = std::min(m_noEndTagFrom[k], start);
            return -1;
        }
        return -1;
    }

    // The position after a line-break tag at from: br, and the ends of p, div, tr, li and h1..h6; or -1.
    qsizetype breakEnd(qsizetype from) { return isBreak(from) ? tagEnd(from, Break) : -1; }

    bool isBreak(qsizetype at) const
    {
        if (tagNamedAt(s, at + 1, QLatin1StringView("br")))
            return true;
        if (at + 1 >= s.size() || s.at(at + 1) != QLatin1Char('/'))
            return false;
        for (const char* name : {"p", "div", "tr", "li"})
            if (tagNamedAt(s, at + 2, QLatin1StringView(name)))
                return true;
        return at + 4 < s.size() && (s.at(at + 2) == QLatin1Char('h') || s.at(at + 2) == QLatin1Char('H')) &&
               s.at(at + 3) >= QLatin1Char('1') && s.at(at + 3) <= QLatin1Char('6') && !isWordChar(s.at(at + 4));
    }

    QStringView s;
    // where the last failed search of each kind began: none succeeds from there on
    qsizetype m_noCommentEndFrom;
    std::array<qsizetype, hidden.size()> m_noEndTagFrom;
    std::array<qsizetype, KindCount> m_noTagEndFrom;
};

} // namespace

QString htmlToText(const QString& html)
{
    const QString t = TagDropper(html).run();

    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    static const QHash<QString, QString> named{
        {QStringLiteral("lt"), QStringLiteral("<")},     {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},   {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("auml"), QStringLiteral("ä")},   {QStringLiteral("ouml"), QStringLiteral("ö")},
        {QStringLiteral("uuml"), QStringLiteral("ü")},   {QStringLiteral("otilde"), QStringLiteral("õ")},
        {QStringLiteral("Auml"), QStringLiteral("Ä")},   {QStringLiteral("Ouml"), QStringLiteral("Ö")},
        {QStringLiteral("Uuml"), QStringLiteral("Ü")},   {QStringLiteral("Otilde"), QStringLiteral("Õ")},
        {QStringLiteral("scaron"), QStringLiteral("š")}, {QStringLiteral("Scaron"), QStringLiteral("Š")},
        {QStringLiteral("zcaron"), QStringLiteral("ž")}, {QStringLiteral("Zcaron"), QStringLiteral("Ž")}};
    QString out;
    int last = 0;
    auto it = entity.globalMatch(t);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(t).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        QString replacement = m.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = (name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X')))
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        } else if (named.contains(name)) {
            replacement = named.value(name);
        }
        out += replacement;
        last = int(m.capturedEnd());
    }
    out += QStringView(t).mid(last);
    return out.trimmed();
}

namespace {

GPtr<GMimeMessage> messageOf(const QByteArray& raw)
{
    ensureGMime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// The header block with the empty line that ends it; the whole message when no empty line does.
QByteArray headerBlock(const QByteArray& raw)
{
    if (raw.startsWith('\n'))
        return raw.left(1);
    if (raw.startsWith("\r\n"))
        return raw.left(2);
    const qsizetype lf = raw.indexOf("\n\n");
    const qsizetype crlf = raw.indexOf("\n\r\n");
    qsizetype end = -1;
    if (lf >= 0 && (crlf < 0 || lf < crlf))
        end = lf + 2;
    else if (crlf >= 0)
        end = crlf + 3;
    return end < 0 ? raw : raw.left(end);
}

// The subject as it was written, for a keyword compared blank for blank: folding undone and RFC 2047
// words decoded, nothing trimmed, so "kaspurint " stays what it is. Only the one blank that by custom
// follows "Subject:" is no part of it. GMime's own subject is trimmed at both ends. The last Subject
// header counts, as with GMime's.
QString subjectOf(const char* raw)
{
    if (!raw)
        return {};
    // The raw value runs from after the colon to the header's own line end. Every line break goes: inside
    // the value each one comes before a blank, which stays (unfolding, RFC 5322 section 2.2.3).
    QByteArray value;
    const qsizetype length = qsizetype(strlen(raw));
    value.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        const char c = raw[i];
        if (c == '\n' || (c == '\r' && i + 1 < length && raw[i + 1] == '\n'))
            continue;
        value += c;
    }
    if (value.startsWith(' ') || value.startsWith('\t'))
        value.remove(0, 1);
    char* decoded = g_mime_utils_header_decode_text(nullptr, value.constData());
    const QString subject = QString::fromUtf8(decoded);
    g_free(decoded);
    return subject;
}

} // namespace

ParsedMail parseMailHeaders(const QByteArray& raw)
{
    ParsedMail parsed;
    const GPtr<GMimeMessage> message = messageOf(headerBlock(raw));
    if (!message)
        return parsed;
    InternetAddressList* from = g_mime_message_get_from(message.get());
    if (from && internet_address_list_length(from) == 1) {
        InternetAddress* address = internet_address_list_get_address(from, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            parsed.sender = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    }
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    const int count = g_mime_header_list_get_count(headers);
    const char* rawSubject = nullptr;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* name = g_mime_header_get_name(header);
        if (g_ascii_strcasecmp(name, "Authentication-Results") == 0)
            parsed.authResults << QString::fromUtf8(g_mime_header_get_value(header)).simplified();
        else if (g_ascii_strcasecmp(name, "Subject") == 0)
            rawSubject = g_mime_header_get_raw_value(header);
    }
    parsed.subject = subjectOf(rawSubject);
    return parsed;
}

std::optional<QString> parseMailBody(const QByteArray& raw)
{
    const GPtr<GMimeMessage> message = messageOf(raw);
    return message ? bodyText(message.get()) : std::nullopt;
}

ParsedMail parseMail(const QByteArray& raw)
{
    ParsedMail parsed = parseMailHeaders(raw);
    const std::optional<QString> body = parseMailBody(raw);
    parsed.body = body.value_or(QString());
    parsed.hasText = body.has_value();
    return parsed;
}

namespace {

// A domain as DNS compares it: case does not count, and "example.ee." is "example.ee".
QString normalizedDomain(const QString& domain)
{
    QString d = domain.toLower();
    if (d.endsWith(QLatin1Char('.')))
        d.chop(1);
    return d;
}

const psl_ctx_t* publicSuffixes()
{
    // the newer of libpsl's own list and the publicsuffix package's, read once and shared read-only by threads
    static const std::unique_ptr<psl_ctx_t, void (*)(psl_ctx_t*)> list(psl_latest(nullptr), psl_free);
    return list.get();
}

// The organizational domain of RFC 7489: the public suffix and one label before it. Empty for a public
// suffix itself, so a signature of "ee" or "co.uk" speaks for nobody.
QString organizationalDomain(const QString& domain)
{
    const QByteArray utf8 = domain.toUtf8();
    const psl_ctx_t* list = publicSuffixes();
    if (!list)
        return {};
    const char* registrable = psl_registrable_domain(list, utf8.constData());
    return registrable ? QString::fromUtf8(registrable) : QString();
}

// Relaxed DKIM alignment: the signing domain and the From domain share their organizational domain.
bool aligned(const QString& signingDomain, const QString& fromDomain)
{
    const QString d = normalizedDomain(signingDomain);
    const QString from = normalizedDomain(fromDomain);
    if (d.isEmpty() || from.isEmpty())
        return false;
    const QString organization = organizationalDomain(from);
    return !organization.isEmpty() && organizationalDomain(d) == organization;
}

// Lexical pieces of an Authentication-Results value (RFC 8601 with the CFWS of RFC 5322): words
// (atoms and quoted strings, the latter unquoted), ";" and "="; comments are dropped whole, nested ones
// and quoted pairs included.
struct AuthToken {
    enum Kind { Word, Semicolon, Equals } kind;
    QString text;
};

std::optional<QList<AuthToken>> authTokens(const QString& value)
{
    QList<AuthToken> tokens;
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = value.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('(')) {
            int depth = 0;
            for (; i < n; ++i) {
                const QChar d = value.at(i);
                if (d == QLatin1Char('\\'))
                    ++i;
                else if (d == QLatin1Char('('))
                    ++depth;
                else if (d == QLatin1Char(')') && --depth == 0)
                    break;
            }
            if (i >= n)
                return std::nullopt; // an open comment: the header is malformed
            ++i;
        } else if (c == QLatin1Char('"')) {
            QString word;
            for (++i; i < n && value.at(i) != QLatin1Char('"'); ++i) {
                if (value.at(i) == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                word += value.at(i);
            }
            if (i >= n)
                return std::nullopt;
            ++i;
            tokens.append(AuthToken{AuthToken::Word, word});
        } else if (c == QLatin1Char(';')) {
            tokens.append(AuthToken{AuthToken::Semicolon, {}});
            ++i;
        } else if (c == QLatin1Char('=')) {
            tokens.append(AuthToken{AuthToken::Equals, {}});
            ++i;
        } else {
            QString word;
            for (; i < n; ++i) {
                const QChar d = value.at(i);
                if (d.isSpace() || d == QLatin1Char('(') || d == QLatin1Char(')') || d == QLatin1Char('"') ||
                    d == QLatin1Char(';') || d == QLatin1Char('='))
                    break;
                word += d;
            }
            if (word.isEmpty())
                return std::nullopt; // a stray ")"
            tokens.append(AuthToken{AuthToken::Word, word});
        }
    }
    return tokens;
}

// The first word of a value, the authserv-id of a well-formed one, read even where the rest is not: the
// shortest part before a ";" that reads as words. The id stands at the start: the first 1000 characters
// are enough, and a header of a thousand ";" costs no more.
QString leadingWord(const QString& whole)
{
    const QString value = whole.left(1000);
    qsizetype cut = value.indexOf(QLatin1Char(';'));
    for (;; cut = value.indexOf(QLatin1Char(';'), cut + 1)) {
        const std::optional<QList<AuthToken>> head = authTokens(cut < 0 ? value : value.left(cut));
        if (head)
            return !head->isEmpty() && head->first().kind == AuthToken::Word ? head->first().text : QString();
        if (cut < 0)
            return {};
    }
}

} // namespace

std::optional<AuthResults> parseAuthResults(const QString& value)
{
    const std::optional<QList<AuthToken>> tokens = authTokens(value);
    if (!tokens || tokens->isEmpty() || tokens->first().kind != AuthToken::Word)
        return std::nullopt;
    const QList<AuthToken>& t = *tokens;
    AuthResults out;
    out.authServId = t[0].text;
    qsizetype i = 1;
    // an optional version number after the id
    if (i < t.size() && t[i].kind == AuthToken::Word) {
        bool number = false;
        t[i].text.toUInt(&number);
        if (!number)
            return std::nullopt;
        ++i;
    }
    const auto word = [&t](qsizetype k) { return k < t.size() && t[k].kind == AuthToken::Word; };
    const auto equals = [&t](qsizetype k) { return k < t.size() && t[k].kind == AuthToken::Equals; };
    while (i < t.size()) {
        if (t[i].kind != AuthToken::Semicolon)
            return std::nullopt;
        ++i;
        if (word(i) && !equals(i + 1) && t[i].text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
            ++i; // no-result
            continue;
        }
        if (!(word(i) && equals(i + 1) && word(i + 2)))
            return std::nullopt;
        AuthResults::Result result;
        result.method = t[i].text.section(QLatin1Char('/'), 0, 0).toLower(); // "dkim/1": a method version
        result.result = t[i + 2].text.toLower();
        i += 3;
        while (word(i) && equals(i + 1) && word(i + 2)) {
            const QString name = t[i].text.toLower();
            if (name != QLatin1String("reason"))
                result.properties.insert(name, t[i + 2].text);
            i += 3;
        }
        if (i < t.size() && t[i].kind != AuthToken::Semicolon)
            return std::nullopt;
        out.results.append(result);
    }
    return out;
}

bool senderVouched(const QStringList& authResults, const QString& sender, const QString& trustedAuthServId)
{
    const int at = sender.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const QString fromDomain = normalizedDomain(sender.mid(at + 1));
    std::optional<AuthResults> block;
    for (const QString& value : authResults) {
        const std::optional<AuthResults> parsed = parseAuthResults(value);
        // A header that does not parse vouches for nothing. An unreadable topmost one ends the search, and
        // so does an unreadable one of the trusted server: a readable one below it may be the sender's.
        if (!parsed) {
            if (trustedAuthServId.isEmpty() || leadingWord(value).compare(trustedAuthServId, Qt::CaseInsensitive) == 0)
                return false;
            continue;
        }
        if (trustedAuthServId.isEmpty() || parsed->authServId.compare(trustedAuthServId, Qt::CaseInsensitive) == 0) {
            block = parsed;
            break;
        }
    }
    if (!block)
        return false;
    for (const AuthResults::Result& r : block->results) {
        if (r.result != QLatin1String("pass"))
            continue;
        if (r.method == QLatin1String("dmarc") &&
            normalizedDomain(r.properties.value(QStringLiteral("header.from"))) == fromDomain)
            return true;
        const QString d = r.properties.value(QStringLiteral("header.d"));
        if (r.method == QLatin1String("dkim") && !d.isEmpty() && aligned(d, fromDomain))
            return true;
    }
    return false;
}

namespace {

// The body as UTF-8 with LF line ends (GMime writes each LF as CRLF), quoted-printable encoded. One pass
// over the text and one over its bytes, so a log of 50 MB costs five times one of 10 MB. A lone CR is a
// line break too, as readers take it; kept, it would vanish before an LF, which the encoder reads as
// CRLF. A body that ends without a line break ends in a soft one: the line break SMTP puts after the
// last line is then no part of the text.
GByteArray* quotedPrintable(const QString& body)
{
    QByteArray utf8 = body.toUtf8();
    char* const begin = utf8.data();
    char* end = begin;
    for (const char* p = begin; p < begin + utf8.size(); ++p) {
        if (*p != '\r')
            *end++ = *p;
        else if (p + 1 == begin + utf8.size() || p[1] != '\n')
            *end++ = '\n';
    }
    const size_t size = size_t(end - begin);
    GMimeEncoding encoder;
    g_mime_encoding_init_encode(&encoder, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    GByteArray* out = g_byte_array_sized_new(guint(size + size / 4 + 16));
    constexpr size_t chunk = 64 * 1024;
    for (size_t at = 0;; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        const bool last = at + n == size;
        const size_t room = g_mime_encoding_outlen(&encoder, n);
        const guint had = out->len;
        g_byte_array_set_size(out, guint(had + room));
        const auto* in = reinterpret_cast<const char*>(begin + at);
        const size_t written = last ? g_mime_encoding_flush(&encoder, in, n, reinterpret_cast<char*>(out->data + had))
                                    : g_mime_encoding_step(&encoder, in, n, reinterpret_cast<char*>(out->data + had));
        g_byte_array_set_size(out, guint(had + written));
        if (last)
            break;
    }
    if (size > 0 && begin[size - 1] != '\n' && out->len > 0 && out->data[out->len - 1] != '\n') {
        const guint8 softBreak[] = {'=', '\n'};
        g_byte_array_append(out, softBreak, sizeof softBreak);
    }
    return out;
}

} // namespace

QByteArray composeMail(const OutgoingMail& mail, const QString& fromAddress)
{
    ensureGMime();
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, fromAddress.toUtf8().constData());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, mail.recipient.toUtf8().constData());
    g_mime_message_set_subject(message.get(), mail.subject.toUtf8().constData(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    const QString domain = fromAddress.section(QLatin1Char('@'), 1);
    char* id = g_mime_utils_generate_message_id(domain.isEmpty() ? "sorvik.invalid" : domain.toUtf8().constData());
    g_mime_message_set_message_id(message.get(), id);
    g_free(id);
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "Auto-Submitted", "auto-replied", nullptr);

    GPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
    // handed over already encoded, so GMime writes it as it stands
    GPtr<GMimeStream> content(g_mime_stream_mem_new_with_byte_array(quotedPrintable(mail.body)));
    GPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE));
    g_mime_part_set_content(GMIME_PART(text.get()), wrapper.get());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(text.get()), "charset", "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(text.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));

    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> wire(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options, wire.get());
    g_mime_format_options_free(options);
    return streamBytes(wire.get());
}
