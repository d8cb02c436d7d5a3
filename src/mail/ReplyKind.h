#pragma once

#include <QString>

// The replies the command language sends; each has its subject in replySubject.
enum class ReplyKind {
    Confirmation, // the commands of a body carried out
    Log,          // the event log
    Status,       // the state of every output
    Times,        // the switching times of every output
    BadCommand,   // a command that cannot be read
    NoTimes,      // automatic control asked for an output without switching times
};

QString replySubject(ReplyKind kind);
