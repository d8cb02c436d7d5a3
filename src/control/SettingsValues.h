#pragma once

#include <QString>

// What the settings dialog shows and hands back on "Sobib", as plain values.
struct SettingsValues {
    bool MailEnabled = false;
    bool PrefAdrOnly = false;
    QString PrefAdrText;
    QString PrefAdrText1;
    // Row of the interval list (5, 10, 15 minutes); -1 when none is selected.
    int MailCheckInt = 0;
    bool Confirm = false;
    bool ParoolLubatud = false;
    QString Subjekt;
    bool Logi = false;
    // 1..4 as the port list numbers them; 0 when none is selected. On reading, the stored number
    // (0 read as 1), which may lie outside the list.
    int port = 0;
};
