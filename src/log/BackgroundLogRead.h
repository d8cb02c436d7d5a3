#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// readLogText on a worker thread, awaited, with suffix appended there too: a log of many megabytes is
// read, decoded and copied while the clock and the strobes go on. Resumes on the thread that awaited it.
QCoro::Task<std::optional<QString>> readLogTextInBackground(QString path, QString suffix = {});
