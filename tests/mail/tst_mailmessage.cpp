/*
 * Checks the path of a mail from raw bytes to the fields the program acts on, and the way back for
 * composed replies. Parsing yields the sender, subject, body and authentication results;
 * senderVouched then judges those results against the sender and a server id. Header-only and
 * body-only parsing must agree with parsing the whole message. Bodies use CRLF line ends, while
 * htmlToText, tested by itself, gives plain LF. Composed mails are parsed again, so that the text
 * a receiver decodes is compared and not only the bytes sent.
 */
#include "MailClient.h"
#include "MailMessage.h"

#include <QFile>
#include <QTest>

// A file that cannot be opened gives empty bytes and no error of its own. The tests notice it
// because each of them also requires some text in the body.
static QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(FIXTURES "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TestMailMessage : public QObject {
    Q_OBJECT

private slots:
    void shapes_data();
    void shapes();
    void contentTypes_data();
    void contentTypes();
    void senderForms_data();
    void senderForms();
    void subjectForms_data();
    void subjectForms();
    void unreadableHeaders();
    void authResultsGrammar_data();
    void authResultsGrammar();
    void vouching_data();
    void vouching();
    void composed();
    void composedBodyEnds_data();
    void composedBodyEnds();
    void htmlText_data();
    void htmlText();
    void headersAlone_data();
    void headersAlone();
    void dkimAlignment_data();
    void dkimAlignment();
};

void TestMailMessage::shapes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("contains");
    QTest::addColumn<QString>("absent");
    // Of the two alternatives the plain text is to be read, so a p tag in the body would mean that
    // the HTML was taken.
    QTest::newRow("alternative, quoted-printable soft break") << "alternative-qp.eml"
                                                              << "Lülita pump sisse: [KOORMUS_1_SISSE_KOHE]"
                                                              << "<p>";
    // With DelSp the blank before a soft line break is deleted when the lines are joined.
    // Otherwise the command would keep a gap after SIS and no longer parse.
    QTest::newRow("format=flowed with DelSp") << "flowed-delsp.eml"
                                              << "Palun [KOORMUS_2_SISSE_KOHE] ja see on kõik."
                                              << "SIS \r\n";
    // The decoded text already has CRLF. Converting its LF once more would give CR CR LF, which
    // the absent text would catch.
    QTest::newRow("base64 UTF-8 with CRLF") << "base64-utf8.eml"
                                            << "Tere, õues on külm.\r\n[SEISUND]\r\n"
                                            << "\r\r";
    // The euro sign tells windows-1252 from Latin-1, which has a control character at that byte;
    // U+FFFD would show a failed UTF-8 decoding.
    QTest::newRow("windows-1252 without charset") << "cp1252-nocharset.eml"
                                                  << "Käsk: [KOORMUS_3_SISSE_KOHE] €"
                                                  << "\ufffd";
    QTest::newRow("HTML only") << "html-only.eml"
                               << "Palun saada <LOGI>\r\nTervitades Peeter"
                               << "color";
    QTest::newRow("quoted reply keeps its marks")
        << "quoted-reply.eml"
        << "[KOORMUS_2_SISSE_KOHE]\r\n\r\n> [KOORMUS_3_VALJA_KOHE]\r\n> vana kiri"
        << "";
    QTest::newRow("signed, attachment skipped") << "signed.eml"
                                                << "[KOORMUS_4_SISSE_KOHE]"
                                                << "KOORMUS_0";
}

void TestMailMessage::shapes()
{
    QFETCH(QString, file);
    QFETCH(QString, contains);
    QFETCH(QString, absent);
    const ParsedMail mail = parseMail(fixture(file.toLatin1().constData()));
    QVERIFY2(mail.body.contains(contains), qPrintable(mail.body));
    // An empty text is contained in every string, so rows without an absent text must skip this
    // check.
    if (!absent.isEmpty())
        QVERIFY2(!mail.body.contains(absent), qPrintable(mail.body));
    // Finds an LF that follows any character but a CR, which means a line end that was not brought
    // to CRLF.
    QVERIFY(!mail.body.contains(QRegularExpression("[^\r]\n")));
    QCOMPARE(mail.sender, QString("boss@example.ee"));
    QVERIFY(mail.subject.endsWith("kaspurint"));
}

void TestMailMessage::contentTypes_data()
{
    QTest::addColumn<QByteArray>("headers"); // the message's MIME headers, each line with its CRLF
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("hasText");
    QTest::addColumn<QString>("body");
    // The same bytes serve most rows because they show which charset was used: C3 A4 is one letter
    // in UTF-8 and two characters in windows-1252.
    const QByteArray command = "K\xc3\xa4sk [LOGI]\r\n"; // "Käsk" in UTF-8
    const QString asUtf8 = "Käsk [LOGI]\r\n";
    const QString as1252 = "KÃ¤sk [LOGI]\r\n";
    // RFC 2045 section 5.2: no Content-Type, or one that names no media type, is text/plain; us-ascii
    QTest::newRow("none") << QByteArray() << command << true << as1252;
    QTest::newRow("empty") << QByteArray("Content-Type:\r\n") << command << true << as1252;
    QTest::newRow("blank") << QByteArray("Content-Type: \r\n") << command << true << as1252;
    QTest::newRow("text") << QByteArray("Content-Type: text\r\n") << command << true << as1252;
    QTest::newRow("text; charset=us-ascii")
        << QByteArray("Content-Type: text; charset=us-ascii\r\n") << QByteArray("[LOGI]\r\n") << true << "[LOGI]\r\n";
    QTest::newRow("<html>") << QByteArray("Content-Type: <html>\r\n") << QByteArray("<p>[LOGI]</p>\r\n") << true
                            << "<p>[LOGI]</p>\r\n"; // plain text: its tags stay
    QTest::newRow("text/") << QByteArray("Content-Type: text/\r\n") << command << true << as1252;
    QTest::newRow("/plain") << QByteArray("Content-Type: /plain\r\n") << command << true << as1252;
    QTest::newRow("a non-ASCII type") << QByteArray("Content-Type: t\xc3\xa9xt/plain\r\n") << command << true << as1252;
    // ... with the charset it names, and its other parameters
    QTest::newRow("text; charset=utf-8") << QByteArray("Content-Type: text; charset=utf-8\r\n") << command << true
                                         << asUtf8;
    // D0 is Š in ISO 8859-13 but Ð in windows-1252, so the result shows that the charset is
    // honoured although the media type is not valid.
    QTest::newRow("<html>; charset=\"iso-8859-13\"") << QByteArray("Content-Type: <html>; charset=\"iso-8859-13\"\r\n")
                                                     << QByteArray("\xd0\xf5 [LOGI]\r\n") << true << "Šõ [LOGI]\r\n";
    // Without DelSp the lines are joined but the blank before the break stays, so the command has
    // a blank in it, unlike in the flowed-delsp.eml row.
    QTest::newRow("text; format=flowed") << QByteArray("Content-Type: text; format=flowed\r\n")
                                         << QByteArray("[KOORMUS_1_ \r\nSISSE_KOHE]\r\n") << true
                                         << "[KOORMUS_1_ SISSE_KOHE]\r\n";
    // media types as RFC 822 lets them be written
    QTest::newRow("capitals") << QByteArray("Content-Type: TEXT/PLAIN; CHARSET=UTF-8\r\n") << command << true << asUtf8;
    QTest::newRow("comments and blanks") << QByteArray("Content-Type: (x) text / plain (y); charset=utf-8\r\n")
                                         << command << true << asUtf8;
    QTest::newRow("a comment after the charset")
        << QByteArray("Content-Type: text/plain; charset=utf-8 (Unicode)\r\n") << command << true << asUtf8;
    // inside a multipart
    const QByteArray mixed = "Content-Type: multipart/mixed; boundary=b\r\n";
    // The CRLF before a boundary line belongs to the boundary, so the body ends at the bracket
    // without a line break.
    QTest::newRow("a part of type text") << mixed
                                         << QByteArray("--b\r\nContent-Type: text; charset=utf-8\r\n\r\n") + command +
                                                "--b--\r\n"
                                         << true << "Käsk [LOGI]";
    // The empty line straight after the boundary ends a header block with nothing in it; the part
    // then counts as text/plain.
    QTest::newRow("a part without a type") << mixed << QByteArray("--b\r\n\r\n[LOGI]\r\n--b--\r\n") << true << "[LOGI]";
    // no text at all
    QTest::newRow("a PDF alone") << QByteArray("Content-Type: application/pdf\r\n"
                                               "Content-Transfer-Encoding: base64\r\n")
                                 << QByteArray("W0xPR0ld\r\n") << false << "";
    // The part is text/plain, yet its attachment disposition keeps it from being read as the
    // message's text.
    QTest::newRow("an attachment alone") << mixed
                                         << QByteArray("--b\r\nContent-Type: text/plain\r\n"
                                                       "Content-Disposition: attachment; filename=a.txt\r\n\r\n"
                                                       "[LOGI]\r\n--b--\r\n")
                                         << false << "";
    // No line of the content is the boundary --b, so there is no part, and the loose text is not
    // taken instead.
    QTest::newRow("a multipart without parts") << mixed << QByteArray("[LOGI]\r\n") << false << "";
}

// Every message has its text read; only one without a part of text has none.
void TestMailMessage::contentTypes()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, content);
    QFETCH(bool, hasText);
    QFETCH(QString, body);
    // Each row's headers bring their own CRLF, so the one added after them is the empty line that
    // ends the header block.
    const QByteArray raw =
        "From: boss@example.ee\r\nSubject: kaspurint\r\nMIME-Version: 1.0\r\n" + headers + "\r\n" + content;
    const ParsedMail mail = parseMail(raw);
    QCOMPARE(mail.hasText, hasText);
    QCOMPARE(mail.body, body);
    // An optional without a value is how parseMailBody reports that there is no text; it must
    // agree with hasText.
    QCOMPARE(parseMailBody(raw).has_value(), hasText);
    QCOMPARE(mail.subject, QString("kaspurint"));
}

void TestMailMessage::senderForms_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("sender");
    QTest::newRow("name and address") << QByteArray("=?utf-8?Q?J=C3=BCri?= <juri@example.ee>") << "juri@example.ee";
    QTest::newRow("bare") << QByteArray("juri@example.ee") << "juri@example.ee";
    // With more than one address no single sender can be named, so the sender stays empty instead
    // of being the first one.
    QTest::newRow("two mailboxes") << QByteArray("a@example.ee, b@example.ee") << "";
    // A group is not one mailbox either, even if it holds a single address.
    QTest::newRow("group") << QByteArray("Kõik: a@example.ee;") << "";
    QTest::newRow("none") << QByteArray() << "";
}

void TestMailMessage::senderForms()
{
    QFETCH(QByteArray, from);
    QFETCH(QString, sender);
    QByteArray raw;
    // An empty value leaves the whole From line out; a From line without an address would be
    // another case.
    if (!from.isEmpty())
        raw += "From: " + from + "\r\n";
    // FC is ü in ISO 8859-13, so every row also checks that an encoded subject is decoded whatever
    // the From line looks like.
    raw += "Subject: =?iso-8859-13?Q?T=FCkk?=\r\nContent-Type: text/plain\r\n\r\n[LOGI]\r\n";
    const ParsedMail mail = parseMail(raw);
    QCOMPARE(mail.sender, sender);
    QCOMPARE(mail.subject, QString("Tükk"));
    QCOMPARE(mail.body, QString("[LOGI]\r\n"));
}

void TestMailMessage::subjectForms_data()
{
    QTest::addColumn<QByteArray>("header"); // the whole Subject line as it stands in the mail
    QTest::addColumn<QString>("subject");
    // The rule for all rows: one blank or tab after the colon belongs to the header's syntax and
    // goes, and every other blank is part of the subject.
    QTest::newRow("the blank after the colon") << QByteArray("Subject: kaspurint\r\n") << "kaspurint";
    QTest::newRow("a blank at the end") << QByteArray("Subject: kaspurint \r\n") << "kaspurint ";
    QTest::newRow("a tab at the end") << QByteArray("Subject: kaspurint\t\r\n") << "kaspurint\t";
    // Two blanks follow the colon and one is dropped, so one is left in front of the word.
    QTest::newRow("a second blank in front") << QByteArray("Subject:  kaspurint\r\n") << " kaspurint";
    QTest::newRow("no blank after the colon") << QByteArray("Subject:kaspurint\r\n") << "kaspurint";
    QTest::newRow("a tab after the colon") << QByteArray("Subject:\tkaspurint\r\n") << "kaspurint";
    QTest::newRow("blanks inside") << QByteArray("Subject: kas  purint\r\n") << "kas  purint";
    // Unfolding removes the CRLF and keeps the blank that begins the next line, so the two pieces
    // stay apart.
    QTest::newRow("folded") << QByteArray("Subject: kas\r\n purint\r\n") << "kas purint";
    QTest::newRow("folded before the first word") << QByteArray("Subject:\r\n kaspurint\r\n") << "kaspurint";
    // The folded line holds nothing but a blank, which becomes the last character of the subject.
    QTest::newRow("folded after the last word") << QByteArray("Subject: kaspurint\r\n \r\n") << "kaspurint ";
    QTest::newRow("LF line ends") << QByteArray("Subject: kaspurint \n") << "kaspurint ";
    QTest::newRow("encoded, a blank after it") << QByteArray("Subject: =?utf-8?Q?k=C3=A4sk?= \r\n") << "käsk ";
    // In the Q encoding an underscore is a blank. It must survive like the blank after the encoded
    // word in the row above.
    QTest::newRow("encoded, a blank inside it") << QByteArray("Subject: =?utf-8?Q?k=C3=A4sk_?=\r\n") << "käsk ";
    // RFC 2047 makes blanks between two encoded words part of the encoding, since long text has to
    // be split there.
    QTest::newRow("two encoded words: the blank between them goes")
        << QByteArray("Subject: =?utf-8?Q?k=C3=A4?=  =?utf-8?Q?sk?=\r\n") << "käsk";
    // A lone E4 before an s is not valid UTF-8, so the byte has to be read as Latin-1 to give ä.
    QTest::newRow("8-bit Latin-1") << QByteArray("Subject: k\xe4sk \r\n") << "käsk ";
    // Three blanks follow the colon; the first goes and two remain.
    QTest::newRow("only blanks") << QByteArray("Subject:   \r\n") << "  ";
    QTest::newRow("empty") << QByteArray("Subject:\r\n") << "";
    QTest::newRow("none") << QByteArray() << "";
    QTest::newRow("two: the last counts") << QByteArray("Subject: muu\r\nSubject: kaspurint \r\n") << "kaspurint ";
}

// What the keyword is compared with, from the bytes of the header: blanks count, so none may be lost.
void TestMailMessage::subjectForms()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, subject);
    const QByteArray raw = "From: boss@example.ee\r\n" + header + "Content-Type: text/plain\r\n\r\n[LOGI]\r\n";
    // The keyword must compare alike whether the headers alone or the whole message were parsed.
    QCOMPARE(parseMailHeaders(raw).subject, subject);
    QCOMPARE(parseMail(raw).subject, subject);
    QCOMPARE(parseMail(raw).body, QString("[LOGI]\r\n"));
}

void TestMailMessage::vouching_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<bool>("vouched");
    QTest::newRow("dmarc pass") << "auth-pass.eml"
                                << "mx.example.net" << true;
    QTest::newRow("dkim pass aligned") << "auth-dkim-subdomain.eml"
                                       << "" << true;
    QTest::newRow("absent") << "auth-absent.eml"
                            << "" << false;
    // The server with the named id did answer, but a pass for SPF by itself does not vouch for the
    // From address.
    QTest::newRow("spf alone is not enough") << "auth-spf-only.eml"
                                             << "mx.example.net" << false;
    QTest::newRow("failing") << "auth-fail.eml"
                             << "mx.example.net" << false;
    // A receiving server puts its header above those already there, so only the topmost header of
    // the named server counts; one below may have come with the message.
    QTest::newRow("forged pass below the real one") << "auth-forged-below.eml"
                                                    << "mx.example.net" << false;
    // The header on top carries another id and is passed over, and the named server's own result
    // decides.
    QTest::newRow("another server's header on top") << "auth-other-server-on-top.eml"
                                                    << "mx.example.net" << false;
    // The same file as in the row above: with no id given the header on top is taken, and the
    // answer turns to true.
    QTest::newRow("no trusted id: the topmost decides") << "auth-other-server-on-top.eml"
                                                        << "" << true;
}

void TestMailMessage::vouching()
{
    QFETCH(QString, file);
    QFETCH(QString, trusted);
    QFETCH(bool, vouched);
    const ParsedMail mail = parseMail(fixture(file.toLatin1().constData()));
    QCOMPARE(senderVouched(mail.authResults, mail.sender, trusted), vouched);
    // Also shows that the file was found and parsed, which matters for the rows that expect false.
    QVERIFY(mail.body.contains("[KOORMUS_5_SISSE_KOHE]"));
}

void TestMailMessage::unreadableHeaders()
{
    // an unreadable header of the trusted server ends the search: the readable one below may be the sender's
    const QString forged = "mx.example.net; dmarc=pass header.from=example.ee";
    // The comment opened before p=reject is never closed. Were this header merely skipped, the
    // pass below it would vouch for the sender.
    QVERIFY(!senderVouched({"mx.example.net; dmarc=pass (p=reject header.from=example.ee", forged}, "boss@example.ee",
                           "mx.example.net"));
    // The server id is still recognised behind a comment and inside quotes, so this unreadable
    // header ends the search as well.
    QVERIFY(!senderVouched({"(relay) \"mx.example.net\" ; spf=pass (x; dkim=none", forged}, "boss@example.ee",
                           "mx.example.net"));
    // another server's unreadable header is passed over
    QVERIFY(senderVouched({"relay.example.org; spf=pass (x", forged}, "boss@example.ee", "mx.example.net"));
}

void TestMailMessage::authResultsGrammar_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<bool>("vouched");
    // The semicolon inside the quotes does not end the dkim result, so the pass after it is only
    // text of the reason.
    QTest::newRow("crafted: a pass inside a quoted reason")
        << R"(mx.example.net; dkim=fail reason="bad; dkim=pass header.d=example.ee")"
        << "mx.example.net" << false;
    // Comments nest: the bracket after y closes only the inner one. A parser that stopped there
    // would read the dkim pass that follows.
    QTest::newRow("crafted: a pass inside a nested comment")
        << "mx.example.net; spf=fail (x (y) ; dkim=pass header.d=example.ee ) smtp.mailfrom=example.ee"
        << "mx.example.net" << false;
    // Comments are removed before the id is read, which makes the id evil.example and not the name
    // in brackets.
    QTest::newRow("crafted: the trusted id only in a comment")
        << "(mx.example.net) evil.example; dmarc=pass header.from=example.ee"
        << "mx.example.net" << false;
    QTest::newRow("quoted authserv-id") << R"("mx.example.net"; dmarc=pass header.from=example.ee)"
                                        << "mx.example.net" << true;
    // The number after the server id and the one after the method's slash are allowed by the
    // header's syntax and must not spoil either name.
    QTest::newRow("version and method version") << "mx.example.net 1; dkim/1=pass header.d=example.ee"
                                                << "mx.example.net" << true;
    QTest::newRow("nested comment around the policy")
        << "mx.example.net; dmarc=pass (p=reject (strict)) header.from=example.ee"
        << "mx.example.net" << true;
    QTest::newRow("comment never closed") << "mx.example.net; dmarc=pass (p=reject header.from=example.ee"
                                          << "mx.example.net" << false;
    QTest::newRow("no result") << "mx.example.net; none"
                               << "mx.example.net" << false;
    // The empty server id lets this header count, so the answer is false only because example.com
    // does not match the sender's domain.
    QTest::newRow("dkim of another domain") << "mx.example.net; dkim=pass header.d=example.com"
                                            << "" << false;
}

void TestMailMessage::authResultsGrammar()
{
    QFETCH(QString, header);
    QFETCH(QString, trusted);
    QFETCH(bool, vouched);
    QCOMPARE(senderVouched({header}, "boss@example.ee", trusted), vouched);
}

void TestMailMessage::composed()
{
    const QByteArray wire = composeMail(
        {"boss@example.ee", "Sorvik ei saan'd  käsku täita", "Rida üks\r\nRida kaks õ\r\n"}, "sorvik@example.ee");
    // The i > 0 guard keeps the check from reading before the first byte if the message began with
    // an LF.
    for (qsizetype i = wire.indexOf('\n'); i >= 0; i = wire.indexOf('\n', i + 1))
        QVERIFY2(i > 0 && wire[i - 1] == '\r', "every line ends in CRLF");
    // Marks the mail as an automatic answer, which tells other automatic responders not to reply
    // to it.
    QVERIFY(wire.contains("Auto-Submitted: auto-replied\r\n"));
    QVERIFY(wire.contains("From: sorvik@example.ee\r\n"));
    QVERIFY(wire.contains("To: boss@example.ee\r\n"));
    // Header names are the same in either case, so both spellings are accepted.
    QVERIFY(wire.contains("Message-Id: <") || wire.contains("Message-ID: <"));
    QVERIFY(wire.contains("Date: "));
    QVERIFY(wire.toLower().contains("=?utf-8?")); // the subject's Estonian letters, RFC 2047 encoded
    QVERIFY(wire.contains("quoted-printable"));
    QVERIFY(wire.contains("charset=utf-8"));
    const ParsedMail back = parseMail(wire);
    // The two blanks after saan'd must come back as two, so neither the encoding nor the folding
    // of the header may swallow one.
    QCOMPARE(back.subject, QString("Sorvik ei saan'd  käsku täita"));
    QCOMPARE(back.body, QString("Rida üks\r\nRida kaks õ\r\n"));
    QCOMPARE(back.sender, QString("sorvik@example.ee"));
}

void TestMailMessage::composedBodyEnds_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("text"); // as the receiver decodes it
    QTest::newRow("no line break at the end") << "Imelik käsk: KOORMUS"
                                              << "Imelik käsk: KOORMUS";
    QTest::newRow("one line break at the end") << "Logifail puudub või on tühi\r\n"
                                               << "Logifail puudub või on tühi\r\n";
    QTest::newRow("an empty line at the end") << "a\r\n\r\n"
                                              << "a\r\n\r\n";
    // Decoders drop blanks at the end of a quoted-printable line, so the last blank has to be
    // protected by the encoding to arrive.
    QTest::newRow("a blank at the end") << "Süsteemi aeg: 12:00:00 "
                                        << "Süsteemi aeg: 12:00:00 ";
    // Each õ is two bytes in UTF-8 and six characters once encoded, so the line of 1800 characters
    // has to be broken without the breaks reaching the text.
    QTest::newRow("a long last line") << QString("õ").repeated(300) << QString("õ").repeated(300);
    // An equals sign left as it is before the line end would be read as a soft line break and
    // vanish.
    QTest::newRow("an equals sign at the end") << "a="
                                               << "a=";
    // A CR without an LF counts as a line break of its own, so CR CR LF becomes two CRLF.
    QTest::newRow("a lone CR before a line break: two line breaks") << "a\r\r\nb"
                                                                    << "a\r\n\r\nb";
    QTest::newRow("a lone CR at the end") << "a\r"
                                          << "a\r\n";
    QTest::newRow("empty") << ""
                           << "";
}

// The text as the receiver decodes it is the body, to its last character: SMTP ends the data with a line
// break of its own, which must not become part of the text.
void TestMailMessage::composedBodyEnds()
{
    QFETCH(QString, body);
    QFETCH(QString, text);
    const QByteArray wire = composeMail({"boss@example.ee", "x", body}, "sorvik@example.ee");
    QVERIFY(wire.endsWith("\r\n"));
    QCOMPARE(parseMail(wire).body, text);
    // Splitting the whole message holds the header lines to the same limit as the encoded body.
    for (const QByteArray& line : wire.split('\n'))
        QVERIFY2(line.size() <= 77, line.constData()); // 76 and the CR
}

void TestMailMessage::htmlText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    // Entities come last: decoded first, the LOGI in angle brackets would look like a tag and be
    // dropped.
    QTest::newRow("tags dropped, then entities") << "<p>Palun &lt;LOGI&gt;</p>"
                                                 << "Palun <LOGI>";
    // Hidden elements go with their content, whatever the case of their tags and with blanks or a
    // line break before the closing bracket.
    QTest::newRow("hidden elements and comments")
        << "<HEAD><title>[LOGI]</title></head ><style>p{}</style><script>x</script\n><!-- [SEISUND] -->a"
        << "a";
    // Comments are removed before scripts. The other way round, the script would end at the first
    // end tag and leave the rest of the comment and an x in the text.
    QTest::newRow("an end tag inside a comment does not end a script") << "<script><!-- </script> -->x</script>y"
                                                                       << "y";
    // The name must end where the tag name ends: header and scripts are ordinary tags, so only the
    // tags go and their text stays.
    QTest::newRow("a word that only begins like a hidden element") << "<header>a</header><scripts>b"
                                                                   << "ab";
    // Without an end tag only the opening tag is dropped. Hiding everything to the end could lose
    // the whole message.
    QTest::newRow("unclosed script: its text stays") << "a<script>[SEISUND]"
                                                     << "a[SEISUND]";
    QTest::newRow("unclosed comment: a tag up to its first >") << "a<!-- b > c"
                                                               << "a c";
    // The heading levels run from 1 to 6, so the end tag of h7 is dropped without a line break,
    // which joins i and j.
    QTest::newRow("line breaks of tags") << "a<br>b<BR/>c</p>d</div >e</tr>f</li>g</h1>h</H6>i</h7>j"
                                         << "a\nb\nc\nd\ne\nf\ng\nh\nij";
    // Comments go first, so the line breaks around one form a single run and give one blank. The i
    // tag goes later, so the breaks on its two sides give a blank each.
    QTest::newRow("the source's line breaks are spaces") << "a\r\n\nb\n<!-- x -->\nc\n<i>\nd"
                                                         << "a b c  d";
    // The br becomes a line break first. The a tag then reaches to the next closing bracket and
    // takes that line break with it.
    QTest::newRow("a break tag inside an open tag") << "<a <br> b>c"
                                                    << "c";
    // Once the br has become a line break no closing bracket is left, so the < is plain text.
    QTest::newRow("a < that no tag closes") << "x <5<br>y"
                                            << "x <5\ny";
    // A tag ends at its first closing bracket, quoted or not, so the rest of the attribute stays
    // as text.
    QTest::newRow("an attribute that holds >") << "<img alt=\"a>b\">c"
                                               << "b\">c";
    // Entities are decoded in one pass, so the result of &amp; is not read again together with the
    // lt; behind it. An unknown name and the number 0 stay as written.
    QTest::newRow("numeric and unknown entities") << "&#252;&#x1F600;&bogus;&#0;&amp;lt;"
                                                  << "ü😀&bogus;&#0;&lt;";
    // every search ahead fails here, once per element, not once per tag
    QTest::newRow("many unclosed heads") << QString("<head>a").repeated(20000) << QString("a").repeated(20000);
    // No closing bracket occurs anywhere, so nothing is a comment or a tag and the text comes back
    // unchanged.
    QTest::newRow("many unclosed comments and tags")
        << QString("<!--<a").repeated(20000) << QString("<!--<a").repeated(20000);
}

void TestMailMessage::htmlText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(htmlToText(html), text);
}

void TestMailMessage::headersAlone_data()
{
    QTest::addColumn<QString>("file");
    for (const char* file : {"alternative-qp.eml", "html-only.eml", "signed.eml", "auth-forged-below.eml",
                             "auth-other-server-on-top.eml", "cp1252-nocharset.eml"})
        QTest::newRow(file) << file;
}

void TestMailMessage::headersAlone()
{
    // what the filters read comes from the header block alone, and is what the whole message gives
    QFETCH(QString, file);
    const QByteArray raw = fixture(file.toLatin1().constData());
    const ParsedMail whole = parseMail(raw);
    const ParsedMail headers = parseMailHeaders(raw);
    // Makes sure that the file was read; otherwise two empty results would be equal in every check
    // below.
    QVERIFY(!whole.body.isEmpty());
    QVERIFY(whole.hasText);
    QVERIFY(headers.body.isEmpty());
    QCOMPARE(headers.subject, whole.subject);
    QCOMPARE(headers.sender, whole.sender);
    QCOMPARE(headers.authResults, whole.authResults);
    const std::optional<QString> body = parseMailBody(raw);
    QVERIFY(body);
    QCOMPARE(*body, whole.body);
}

void TestMailMessage::dkimAlignment_data()
{
    QTest::addColumn<QString>("signingDomain"); // header.d
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("vouched");
    // Each row holds one signing domain against one sender. The server id is empty in all of them,
    // so the alignment alone decides.
    QTest::newRow("the From domain") << "example.ee"
                                     << "boss@example.ee" << true;
    QTest::newRow("another case") << "EXAMPLE.ee"
                                  << "boss@example.ee" << true;
    QTest::newRow("a From domain in capitals") << "example.ee"
                                               << "boss@Example.EE" << true;
    QTest::newRow("a trailing dot") << "example.ee."
                                    << "boss@example.ee" << true;
    // Relaxed alignment compares the registered domains, here example.ee on both sides, so either
    // name may be the subdomain of the other.
    QTest::newRow("a subdomain signs (relaxed)") << "mail.example.ee"
                                                 << "boss@example.ee" << true;
    QTest::newRow("the parent signs for a subdomain") << "example.ee"
                                                      << "boss@mail.example.ee" << true;
    // The sender's domain does end in .ee, but a public suffix belongs to no single owner and
    // cannot vouch for a name below it.
    QTest::newRow("a public suffix") << "ee"
                                     << "boss@example.ee" << false;
    // Counting labels is not enough here: co.uk has two, like example.ee, and is still a public
    // suffix.
    QTest::newRow("a public suffix of two labels") << "co.uk"
                                                   << "boss@example.co.uk" << false;
    QTest::newRow("another domain under the same suffix") << "example.co.uk"
                                                          << "boss@evil.co.uk" << false;
    // The sender's domain ends in this text, but not at a dot. Comparing the ends of the names
    // without regard to labels would accept it.
    QTest::newRow("a look-alike") << "xample.ee"
                                  << "boss@example.ee" << false;
    QTest::newRow("another domain") << "example.com"
                                    << "boss@example.ee" << false;
    // The two names are equal, and still a public suffix does not align, not even with itself.
    QTest::newRow("a From domain that is a public suffix") << "ee"
                                                           << "boss@ee" << false;
}

void TestMailMessage::dkimAlignment()
{
    QFETCH(QString, signingDomain);
    QFETCH(QString, sender);
    QFETCH(bool, vouched);
    QCOMPARE(senderVouched({"mx.example.net; dkim=pass header.d=" + signingDomain}, sender, ""), vouched);
    // a failed signature vouches for nothing, aligned or not
    QVERIFY(!senderVouched({"mx.example.net; dkim=fail header.d=" + signingDomain}, sender, ""));
}

// The class with Q_OBJECT is defined in this source file, so the moc output is included below it;
// without that the class has no meta-object code.
QTEST_GUILESS_MAIN(TestMailMessage)
#include "tst_mailmessage.moc"
