/*
 * Signing on and sending both fail with the same MailFailure.
 */
#include "UnconfiguredMailClient.h"

static MailFailure noAccount() { return MailFailure{QStringLiteral("Postikonto on seadistamata")}; }

QCoro::Task<void> UnconfiguredMailClient::signOn()
{
    throw noAccount();
    // Never reached, but it makes this a coroutine, so the exception surfaces when the task is
    // awaited.
    co_return;
}

QCoro::Task<void> UnconfiguredMailClient::send(const OutgoingMail&)
{
    throw noAccount();
    co_return;
}
