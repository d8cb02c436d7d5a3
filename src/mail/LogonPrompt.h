#pragma once

#include <QString>

struct MailAccount;

// Asks the user for the mail account and password: the logon dialog. A program without windows has none.
class LogonPrompt {
public:
    virtual ~LogonPrompt() = default;

    // The account and password as the user confirmed them; false on Cancel.
    virtual bool askLogon(MailAccount& account, QString& password, const QString& reason) = 0;
};
