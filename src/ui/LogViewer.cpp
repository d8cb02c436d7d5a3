#include "LogViewer.h"

#include "EventLog.h"
#include "Prompts.h"
#include "Twips.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>

LogViewer::LogViewer(Prompts& prompts, QString path, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_prompts(prompts), m_path(std::move(path))
{
    setObjectName(QStringLiteral("LogiTekst"));
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorviku logi"));
    setFixedSize(px(7500), px(5760));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("LogText"));
    m_text->setGeometry(twipRect(0, 0, 7575, 5775));
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setPlainText(QStringLiteral("Text1"));
}

void LogViewer::ViewLog()
{
    m_text->clear();
    const std::optional<QString> text = readLogText(m_path);
    if (!text) {
        m_prompts.message(Prompts::Icon::None, QString(),
                          QDir::toNativeSeparators(m_path) + QStringLiteral("\r\nLogifaili ei ole veel."));
        m_text->clear();
        return;
    }
    // One step for the whole text: character by character would grow with the square of the log.
    QString shown = *text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_text->setPlainText(shown);
}

void deleteLog(Prompts& prompts, const QString& path)
{
    if (!prompts.askYesNo(QStringLiteral("Logi kustutada???"), QStringLiteral("Kas tahad tõesti logi kustutada?")))
        return;
    QFile::remove(path);
}
