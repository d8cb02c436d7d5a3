/*
 * Tabulates when a mail is accepted, judged by its subject, its sender and whether that sender is
 * vouched for. Each row holds one set of rules and one mail, and rules() puts it through
 * subjectAccepted, which judges the subject alone, and acceptMail, which gives the full verdict.
 * Both work on the values passed in, so no mailbox, store or clock is set up.
 */
#include "MailAcceptance.h"

#include <QTest>
#include <limits>

class TestAcceptance : public QObject {
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
};

// Both flags are doubles and have to match exactly: 0 switches a rule off, 1 switches it on, and
// the other values tried here refuse the mail even when the subject or sender would fit.
void TestAcceptance::rules_data()
{
    QTest::addColumn<double>("keywordFlag"); // ParoolLubatud
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<double>("addressFlag"); // PrefAdrOnly
    QTest::addColumn<QString>("address");    // PrefAdrText
    QTest::addColumn<QString>("address1");   // PrefAdrText1
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("vouched");
    QTest::addColumn<bool>("subjectPasses");
    QTest::addColumn<MailAcceptance>("result");

    // NaN is unequal to every number, itself included, so it is neither 0 nor 1 and has to end up
    // refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QString boss = QStringLiteral("boss@example.ee");
    const QString other = QStringLiteral("teine@example.ee");
    using A = MailAcceptance;
    // The parameters put the subject next to the keyword it is held against, while the columns
    // have it after the addresses. The stream below must follow the order of the addColumn calls,
    // since QTest matches values to columns by position.
    const auto row = [](const char* name, double keywordFlag, const QString& keyword, const QString& subject,
                        double addressFlag, const QString& address, const QString& address1, const QString& sender,
                        bool vouched, bool subjectPasses, A result) {
        QTest::newRow(name) << keywordFlag << keyword << addressFlag << address << address1 << subject << sender
                            << vouched << subjectPasses << result;
    };

    row("no rules", 0, "kaspurint", "tere", 0, boss, "", "x@y.ee", true, true, A::Accepted);
    row("no rules, empty subject and sender", 0, "kaspurint", "", 0, "", "", "", false, true, A::Accepted);
    row("keyword equal", 1, "kaspurint", "kaspurint", 0, boss, "", "x@y.ee", true, true, A::Accepted);
    row("keyword, other case", 1, "kaspurint", "Kaspurint", 0, boss, "", "x@y.ee", true, false, A::Refused);
    row("keyword with reply marker", 1, "kaspurint", "Re: kaspurint", 0, boss, "", "x@y.ee", true, false, A::Refused);
    row("empty keyword, empty subject", 1, "", "", 0, boss, "", "x@y.ee", true, true, A::Accepted);
    row("empty keyword, a subject", 1, "", "kaspurint", 0, boss, "", "x@y.ee", true, false, A::Refused);
    row("keyword with a blank", 1, "kaspurint", "kaspurint ", 0, boss, "", "x@y.ee", true, false, A::Refused);
    // Subject and sender would both fit in these four rows, so the flag alone causes the refusal.
    row("keyword flag 2", 2, "kaspurint", "kaspurint", 0, boss, "", boss, true, false, A::Refused);
    row("keyword flag 0.6", 0.6, "kaspurint", "kaspurint", 0, boss, "", boss, true, false, A::Refused);
    row("keyword flag -1", -1, "kaspurint", "kaspurint", 0, boss, "", boss, true, false, A::Refused);
    row("keyword flag NaN", nan, "kaspurint", "kaspurint", 0, boss, "", boss, true, false, A::Refused);
    // the subject is judged first: an unvouched sender of a wrong subject leaves no trace
    row("keyword mismatch, unvouched allowed sender", 1, "kaspurint", "muu", 1, boss, "", boss, false, false,
        A::Refused);

    row("first address", 0, "kaspurint", "", 1, boss, "", boss, true, true, A::Accepted);
    row("second address", 0, "kaspurint", "", 1, boss, other, other, true, true, A::Accepted);
    // An empty first address does not end the search; the second one is still compared.
    row("second address only", 0, "kaspurint", "", 1, "", other, other, true, true, A::Accepted);
    row("keyword and address", 1, "kaspurint", "kaspurint", 1, boss, "", boss, true, true, A::Accepted);
    row("address case counts", 0, "kaspurint", "", 1, boss, "", "Boss@example.ee", true, true, A::Refused);
    row("stranger", 0, "kaspurint", "", 1, boss, other, "x@y.ee", true, true, A::Refused);
    // The sender is empty and so is the second address, yet they must not count as a match: an
    // unused address field would otherwise let in mail without a sender.
    row("no sender, empty second address", 0, "kaspurint", "", 1, boss, "", "", true, true, A::Refused);
    row("no sender, no addresses", 0, "kaspurint", "", 1, "", "", "", true, true, A::Refused);
    // SenderNotVouched is kept for a sender who is on the list. A stranger who is not vouched for
    // gets a plain Refused, as two rows further down.
    row("allowed sender not vouched", 0, "kaspurint", "", 1, boss, "", boss, false, true, A::SenderNotVouched);
    row("second address not vouched", 0, "kaspurint", "", 1, boss, other, other, false, true, A::SenderNotVouched);
    row("stranger not vouched", 0, "kaspurint", "", 1, boss, "", "x@y.ee", false, true, A::Refused);
    row("vouching counts only with the address rule", 0, "kaspurint", "", 0, boss, "", "x@y.ee", false, true,
        A::Accepted);
    row("address flag 2", 0, "kaspurint", "", 2, boss, "", boss, true, true, A::Refused);
    row("address flag 0.5", 0, "kaspurint", "", 0.5, boss, "", boss, true, true, A::Refused);
    row("address flag NaN", 0, "kaspurint", "", nan, boss, "", boss, true, true, A::Refused);
}

void TestAcceptance::rules()
{
    QFETCH(double, keywordFlag);
    QFETCH(QString, keyword);
    QFETCH(double, addressFlag);
    QFETCH(QString, address);
    QFETCH(QString, address1);
    QFETCH(QString, subject);
    QFETCH(QString, sender);
    QFETCH(bool, vouched);
    QFETCH(bool, subjectPasses);
    QFETCH(MailAcceptance, result);
    const MailRules rules{keywordFlag, keyword, addressFlag, address, address1};
    // Checked apart from the verdict, so a row also shows whether a refusal came from the subject
    // or from the sender.
    QCOMPARE(subjectAccepted(rules, subject), subjectPasses);
    QCOMPARE(acceptMail(rules, subject, sender, vouched), result);
}

QTEST_GUILESS_MAIN(TestAcceptance)
#include "tst_acceptance.moc"
