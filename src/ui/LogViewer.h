#pragma once

#include <QDialog>

class Prompts;
class QPlainTextEdit;

// "LogiTekst": the event log as stored, line breaks included. Edits stay in the window.
class LogViewer : public QDialog {
    Q_OBJECT
public:
    LogViewer(Prompts& prompts, QString path, QWidget* parent = nullptr);

    void ViewLog();
    QPlainTextEdit* logText() const { return m_text; }

private:
    Prompts& m_prompts;
    QString m_path;
    QPlainTextEdit* m_text;
};

// "Kustuta logi": asks first; a missing log is nothing to delete.
void deleteLog(Prompts& prompts, const QString& path);
