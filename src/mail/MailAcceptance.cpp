#include "MailAcceptance.h"

#include "OutputTable.h"

bool subjectAccepted(const MailRules& rules, const QString& subject)
{
    if (isSet(rules.ParoolLubatud))
        return subject == rules.Subjekt;
    return rules.ParoolLubatud == 0;
}

MailAcceptance acceptMail(const MailRules& rules, const QString& subject, const QString& sender, bool senderVouched)
{
    if (!subjectAccepted(rules, subject))
        return MailAcceptance::Refused;
    if (isSet(rules.PrefAdrOnly)) {
        // An empty allowed address allows nobody: a mail without a sender must not match it.
        const auto allowed = [&sender](const QString& address) { return !address.isEmpty() && sender == address; };
        if (!allowed(rules.PrefAdrText1) && !allowed(rules.PrefAdrText))
            return MailAcceptance::Refused;
        // an allowed address in a From line proves nothing unless the receiving server vouches for it
        return senderVouched ? MailAcceptance::Accepted : MailAcceptance::SenderNotVouched;
    }
    return rules.PrefAdrOnly == 0 ? MailAcceptance::Accepted : MailAcceptance::Refused;
}
