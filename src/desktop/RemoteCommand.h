#pragma once

#include <QList>
#include <QString>
#include <optional>

// One request that a second start passes to the running program.
struct RemoteCommand {
    enum class Kind { Show, Status, On, Off, AllOff, WebPassword };
    Kind kind = Kind::Show;
    int output = 0;  // 1..8 for On and Off
    int seconds = 0; // On for a time (--for): off again after so many seconds; 0 for no time
    QString hash{};  // WebPassword: the new password's stored hash (never the password)

    bool operator==(const RemoteCommand&) const = default;

    // The name used on the channel and on the command line, without dashes.
    QString name() const;
    static std::optional<RemoteCommand> fromName(const QString& name, int output = 0);
};

// What the running program answers: the exit code of the second start and what it prints.
struct RemoteReply {
    int exitCode = 0;
    QString out;
    QString err;
};

namespace ExitCode {
constexpr int Ok = 0;
// No running program, or it could not do what was asked.
constexpr int Failed = 1;
constexpr int Usage = 2;
} // namespace ExitCode
