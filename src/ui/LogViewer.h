#pragma once

#include <QDialog>
#include <QFile>
#include <QTimer>

class Prompts;
class LogView;

// "LogiTekst": the event log as stored, line breaks included, read-only. A large log is read in chunks
// from the event loop: the first lines show at once, and the clock goes on ticking while the rest comes.
class LogViewer : public QDialog {
    Q_OBJECT
public:
    LogViewer(Prompts& prompts, QString path, QWidget* parent = nullptr);

    void ViewLog();
    bool loading() const { return m_file.isOpen(); }

    // Bytes read in one step of the event loop; the first step is read before the window shows.
    void setChunkSize(qint64 bytes) { m_chunk = std::max<qint64>(1, bytes); }

signals:
    void loaded();

private:
    void readChunk();
    void stop();

    Prompts& m_prompts;
    QString m_path;
    LogView* m_LogText;
    QFile m_file;
    qint64 m_remaining = 0;
    qint64 m_chunk = 1024 * 1024;
    QTimer m_next;
};

// "Kustuta logi": asks first; a missing log is nothing to delete.
void deleteLog(Prompts& prompts, const QString& path);
