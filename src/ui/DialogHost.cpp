#include "DialogHost.h"

#include "AboutBox.h"
#include "LogViewer.h"
#include "Program.h"
#include "SchematicWindow.h"
#include "SettingsDialog.h"
#include "TimesDialog.h"

#include <QApplication>

DialogHost::DialogHost(Program& program, Prompts& prompts, QString logPath, QWidget* parent)
    : m_program(program), m_prompts(prompts), m_logPath(std::move(logPath)), m_parent(parent)
{}

static QWidget* activeParent(QWidget* fallback)
{
    QWidget* active = QApplication::activeModalWidget();
    return active ? active : fallback;
}

void DialogHost::settings()
{
    SettingsDialog dialog(*this, activeParent(m_parent));
    dialog.exec();
}

void DialogHost::times()
{
    TimesDialog dialog(m_program, m_prompts, activeParent(m_parent));
    dialog.exec();
}

void DialogHost::logViewer()
{
    LogViewer viewer(m_prompts, m_logPath, activeParent(m_parent));
    viewer.ViewLog();
    viewer.exec();
}

void DialogHost::schematic()
{
    SchematicWindow window(m_prompts, activeParent(m_parent));
    window.exec();
}

void DialogHost::about()
{
    AboutBox box(activeParent(m_parent));
    box.exec();
}
