#pragma once

#include <QString>

// The keyword and sender rules as the table holds them: flags keep any stored number, and only 1 and 0
// mean on and off.
struct MailRules {
    double ParoolLubatud = 0;
    QString Subjekt;
    double PrefAdrOnly = 0;
    QString PrefAdrText;
    QString PrefAdrText1;
};

enum class MailAcceptance {
    Accepted,
    Refused,
    // the From line names an allowed address, but the receiving server did not vouch for it
    SenderNotVouched,
};

// The keyword rule alone: a message that fails it is refused before its sender is looked at.
bool subjectAccepted(const MailRules& rules, const QString& subject);

MailAcceptance acceptMail(const MailRules& rules, const QString& subject, const QString& sender, bool senderVouched);
