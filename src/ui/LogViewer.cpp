#include "LogViewer.h"

#include "FocusedButtonKeys.h"

#include "LogView.h"
#include "Prompts.h"
#include "ScreenRoom.h"
#include "Twips.h"

#include <QDir>

LogViewer::LogViewer(Prompts& prompts, QString path, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_prompts(prompts), m_path(std::move(path))
{
    setObjectName(QStringLiteral("LogiTekst"));
    FocusedButtonKeys::install(this);
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorviku logi"));
    setFixedSize(px(7500), px(5760));
    m_LogText = new LogView(this);
    m_LogText->setObjectName(QStringLiteral("LogText"));
    m_LogText->setAccessibleName(QStringLiteral("Sorviku logi"));
    m_LogText->setGeometry(twipRect(0, 0, 7575, 5775));
    // on a small screen (1280 x 800 at 200 %) the window is shortened to what it has; the text scrolls
    const int room = screenRoom(parent).height();
    if (height() > room) {
        setFixedHeight(room);
        m_LogText->resize(m_LogText->width(), room);
    }
    m_LogText->append(QByteArrayLiteral("Text1"));
    m_LogText->finish();
    m_next.setSingleShot(true);
    m_next.setInterval(0);
    connect(&m_next, &QTimer::timeout, this, &LogViewer::readChunk);
}

void LogViewer::ViewLog()
{
    stop();
    m_LogText->clear();
    m_file.setFileName(m_path);
    // the length by name first: a missing file and an empty one get the same message
    if (m_file.size() == 0 || !m_file.open(QIODevice::ReadOnly)) {
        m_prompts.message(Prompts::Icon::None, QString(),
                          QDir::toNativeSeparators(m_path) + QStringLiteral("\r\nLogifaili ei ole veel."));
        m_LogText->clear();
        return;
    }
    // what the file holds now is shown; entries written while it loads wait for the next opening
    m_remaining = m_file.size();
    m_LogText->reserve(m_remaining);
    readChunk();
}

void LogViewer::readChunk()
{
    const QByteArray bytes = m_file.read(std::min(m_chunk, m_remaining));
    if (bytes.isEmpty()) {
        stop(); // a read failure ends the loading; what was read stays shown
        return;
    }
    m_remaining -= bytes.size();
    m_LogText->append(bytes);
    if (m_remaining > 0)
        m_next.start();
    else
        stop();
}

void LogViewer::stop()
{
    m_next.stop();
    if (!m_file.isOpen())
        return;
    m_file.close();
    m_remaining = 0;
    m_LogText->finish();
    emit loaded();
}

void deleteLog(Prompts& prompts, const QString& path)
{
    if (!prompts.askYesNo(QStringLiteral("Logi kustutada???"), QStringLiteral("Kas tahad tõesti logi kustutada?")))
        return;
    QFile::remove(path);
}
