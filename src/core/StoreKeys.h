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
inline const QString Account = QStringLiteral("Postikonto");
// What of each unread mail has run, so that a cut poll never runs a command twice.
inline const QString MailJournal = QStringLiteral("Postipäevik");
inline const QString Web = QStringLiteral("Veeb");
// The MQTT link to a broker (and Home Assistant through it).
inline const QString Mqtt = QStringLiteral("MQTT");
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

// "Postikonto"
namespace AccountKeys {
inline const QString ImapHost = QStringLiteral("ImapHost");
inline const QString ImapPort = QStringLiteral("ImapPort");
inline const QString ImapSecurity = QStringLiteral("ImapSecurity");
inline const QString Mailbox = QStringLiteral("Mailbox");
inline const QString SmtpHost = QStringLiteral("SmtpHost");
inline const QString SmtpPort = QStringLiteral("SmtpPort");
inline const QString SmtpSecurity = QStringLiteral("SmtpSecurity");
inline const QString User = QStringLiteral("User");
inline const QString FromAddress = QStringLiteral("FromAddress");
inline const QString TrustedAuthServId = QStringLiteral("TrustedAuthServId");
inline const QString CaFile = QStringLiteral("CaFile");
inline const QString RequireAuthenticatedSender = QStringLiteral("RequireAuthenticatedSender");
inline const QString Idle = QStringLiteral("Idle");
// The path of a file of the user's own that holds the mail password (never the password itself).
inline const QString PasswordFile = QStringLiteral("PasswordFile");
} // namespace AccountKeys

// "MQTT"
namespace MqttKeys {
inline const QString Enabled = QStringLiteral("Enabled");
inline const QString Host = QStringLiteral("Host");
inline const QString Port = QStringLiteral("Port");
inline const QString Tls = QStringLiteral("Tls");
inline const QString CaFile = QStringLiteral("CaFile");
inline const QString User = QStringLiteral("User");
inline const QString ClientId = QStringLiteral("ClientId");
inline const QString BaseTopic = QStringLiteral("BaseTopic");
inline const QString DiscoveryPrefix = QStringLiteral("DiscoveryPrefix");
// 1: plain MQTT to a host other than this machine, which the user allowed knowingly.
inline const QString PlainAllowed = QStringLiteral("PlainAllowed");
// The path of a file of the user's own that holds the broker password (never the password itself).
inline const QString PasswordFile = QStringLiteral("PasswordFile");
// A random id made at first use: the discovery's unique ids, distinct for every store.
inline const QString DeviceId = QStringLiteral("DeviceId");
} // namespace MqttKeys

// "Pordid": the device of port n under the key "Comn".
inline QString portDeviceKey(int number) { return QStringLiteral("Com") + QString::number(number); }

// The schedule's own rules beside the switching entries; a store without them switches as before.
namespace RuleSections {
// "Päevad n", n = k + 10 × (N − 1): seven "0"/"1" from Monday to Sunday.
inline const QString Weekdays = QStringLiteral("Nädalapäevad");
// "Sisse n" and "Välja n", n as for the weekdays: "päikesetõus" or "päikeseloojang", then minutes
// with a sign ("päikeseloojang-30").
inline const QString SunTimes = QStringLiteral("Päikeseajad");
// "Laiuskraad" and "Pikkuskraad": degrees north and east, for the sun's times.
inline const QString Location = QStringLiteral("Asukoht");
// "Lülita välja pärast N": the longest the output stays on, in seconds.
inline const QString MaxOnTime = QStringLiteral("Lülita välja pärast");
// "Väljalülitusaeg N": when an output that is on goes off by its limit (UTC, ISO 8601).
inline const QString OffDeadlines = QStringLiteral("Väljalülitusajad");
// "Viimane sekund": the last second the schedule clock switched by (UTC, ISO 8601).
inline const QString Clock = QStringLiteral("Ajakava");
} // namespace RuleSections

namespace RuleKeys {
inline const QString Days = QStringLiteral("Päevad");
inline const QString SunOn = QStringLiteral("Sisse");
inline const QString SunOff = QStringLiteral("Välja");
inline const QString Latitude = QStringLiteral("Laiuskraad");
inline const QString Longitude = QStringLiteral("Pikkuskraad");
inline const QString OffDeadline = QStringLiteral("Väljalülitusaeg");
inline const QString LastSecond = QStringLiteral("Viimane sekund");
} // namespace RuleKeys

// "Veeb"
namespace WebKeys {
inline const QString Enabled = QStringLiteral("Enabled");
inline const QString Address = QStringLiteral("Address");
inline const QString Port = QStringLiteral("Port");
inline const QString CertFile = QStringLiteral("CertFile");
inline const QString KeyFile = QStringLiteral("KeyFile");
// The salted PBKDF2 hash of the web password, never the password.
inline const QString PasswordHash = QStringLiteral("PasswordHash");
} // namespace WebKeys
