/*
 * Turns a request's kind into the one word that stands for it, and such a word back into a
 * request.
 */
#include "RemoteCommand.h"

QString RemoteCommand::name() const
{
    switch (kind) {
    case Kind::Show:
        return QStringLiteral("show");
    case Kind::Status:
        return QStringLiteral("status");
    case Kind::On:
        return QStringLiteral("on");
    case Kind::Off:
        return QStringLiteral("off");
    case Kind::AllOff:
        return QStringLiteral("all-off");
    case Kind::WebPassword:
        return QStringLiteral("web-password");
    }
    return {};
}

std::optional<RemoteCommand> RemoteCommand::fromName(const QString& name, int output)
{
    // Compares with name() itself, so the words stand in one place; a kind left out of this list
    // is not recognised.
    for (Kind kind : {Kind::Show, Kind::Status, Kind::On, Kind::Off, Kind::AllOff, Kind::WebPassword}) {
        RemoteCommand c;
        c.kind = kind;
        if (c.name() != name)
            continue;
        if (kind == Kind::On || kind == Kind::Off) {
            // Output 0, the default when none is given, is refused here.
            if (output < 1 || output > 8)
                return std::nullopt;
            c.output = output;
        }
        return c;
    }
    return std::nullopt;
}
