/*
 * Wraps the blocking log read in a thread-pool task that owns copies of both strings while it
 * runs.
 */
#include "BackgroundLogRead.h"

#include "EventLog.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

QCoro::Task<std::optional<QString>> readLogTextInBackground(QString path, QString suffix)
{
    QFuture<std::optional<QString>> read = QtConcurrent::run([path, suffix] { return readLogText(path, suffix); });
    co_return co_await read;
}
