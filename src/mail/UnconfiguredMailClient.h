#pragma once

#include "MailClient.h"

// The mail system of a program without a mail account: every sign-on fails and says why.
class UnconfiguredMailClient : public MailClient {
public:
    QCoro::Task<void> signOn() override;
    QCoro::Task<void> signOff() override { co_return; }
    QCoro::Task<int> fetchUnread() override { co_return 0; }
    int messageCount() const override { return 0; }
    void select(int) override {}
    QString subject() const override { return {}; }
    QString sender() const override { return {}; }
    QString body() const override { return {}; }
    QCoro::Task<void> markHandled() override { co_return; }
    QCoro::Task<void> deleteSelected() override { co_return; }
    QCoro::Task<void> send(const OutgoingMail&) override;
};
