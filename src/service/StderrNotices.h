#pragma once

#include "Notices.h"

#include <cstdio>

// Notices of a program without windows: one line each on stderr, with the priority prefix that the
// systemd journal reads ("<3>" errors, "<4>" warnings, "<6>" information).
class StderrNotices : public Notices {
public:
    explicit StderrNotices(std::FILE* out = stderr) : m_out(out) {}

    void message(Icon icon, const QString& title, const QString& text) override;

    // The line as written, without its newline.
    static QByteArray line(Icon icon, const QString& title, const QString& text);

private:
    std::FILE* m_out;
};
