#pragma once

#include <QString>

// Every section and key of the settings store, named once. The texts are the file's own and never change:
// a store written by an earlier run must read the same.
namespace Sections {
inline const QString Outputs = QStringLiteral("Väljundid");
inline const QString Control = QStringLiteral("Juhtimine");
inline const QString Mode = QStringLiteral("Mode");
inline const QString Defined = QStringLiteral("Initsialiseeritud");
inline const QString OnTimes = QStringLiteral("Sisseajad");
inline const QString OffTimes = QStringLiteral("Väljaajad");
inline const QString StrobeOn = QStringLiteral("StroboSees");
inline const QString StrobeOff = QStringLiteral("StroboVäljas");
inline const QString Names = QStringLiteral("KlahviNimi");
inline const QString Settings = QStringLiteral("Seaded");
inline const QString Ports = QStringLiteral("Pordid");
} // namespace Sections

namespace Keys {
// Per-entry prefixes of the two switching-time sections; the per-output sections use their own name.
inline const QString OnTime = QStringLiteral("Sisseaeg");
inline const QString OffTime = QStringLiteral("Väljaaeg");

// "Seaded"
inline const QString MailEnabled = QStringLiteral("MailEnabled");
inline const QString PrefAdrOnly = QStringLiteral("PrefAdrOnly");
inline const QString PrefAdrText = QStringLiteral("PrefAdrText");
inline const QString PrefAdrText1 = QStringLiteral("PrefAdrText1");
inline const QString MailCheckInt = QStringLiteral("MailCheckInt");
inline const QString Confirm = QStringLiteral("Confirm");
inline const QString ParoolLubatud = QStringLiteral("ParoolLubatud");
inline const QString Subjekt = QStringLiteral("Subjekt");
inline const QString Logi = QStringLiteral("Logi");
inline const QString Port = QStringLiteral("Järjestikport");
} // namespace Keys

// "Pordid": the device of port n under the key "Comn".
inline QString portDeviceKey(int number) { return QStringLiteral("Com") + QString::number(number); }
