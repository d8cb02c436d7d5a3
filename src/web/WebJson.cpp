/*
 * Turns outputs, switching times and the program's state into JSON for the web API, and JSON into
 * the bytes sent. Outputs and slots are numbered from 1, while a slot's place in the array is its
 * number less one. What times() builds is also what a request to change the times is compared
 * with, so its form and that request's have to stay the same.
 */
#include "WebJson.h"

#include "Program.h"
#include "SwitchingEntry.h"

#include <QJsonDocument>

QJsonObject WebJson::output(const OutputTable& t, int n)
{
    return QJsonObject{
        {QStringLiteral("number"), n},
        {QStringLiteral("name"), t.KeyName[n].trimmed()},
        {QStringLiteral("on"), isSet(t.OutputState[n])},
        {QStringLiteral("control"), isSet(t.ControlMode[n]) ? QStringLiteral("automatic") : QStringLiteral("manual")},
        {QStringLiteral("mode"), isSet(t.OutputMode[n]) ? QStringLiteral("strobe") : QStringLiteral("timer")},
    };
}

QJsonArray WebJson::outputs(const OutputTable& t)
{
    QJsonArray list;
    for (int n = 1; n <= OutputCount; ++n)
        list.append(output(t, n));
    return list;
}

QJsonObject WebJson::status(Program& program)
{
    const LinkStatus& link = program.linkStatus();
    QJsonArray next;
    for (int n = 1; n <= OutputCount; ++n) {
        if (!isSet(program.table().ControlMode[n]))
            continue;
        // One switch is asked for, the nearest; an automatic output with none ahead is left out of
        // the list.
        const QList<ComingSwitch> coming = program.comingSwitches(n, 1);
        if (coming.isEmpty())
            continue;
        // Qt's ISO text of a local time has no offset; fixing the offset first gives for example
        // "2026-07-01T07:30:00+03:00", which a browser in another time zone reads rightly.
        next.append(QJsonObject{
            {QStringLiteral("number"), n},
            {QStringLiteral("at"),
             coming.constFirst().at.toOffsetFromUtc(coming.constFirst().at.offsetFromUtc()).toString(Qt::ISODate)},
            {QStringLiteral("on"), coming.constFirst().on}});
    }
    return QJsonObject{
        {QStringLiteral("port"), QJsonObject{{QStringLiteral("number"), program.portNumber()},
                                             {QStringLiteral("device"), link.device},
                                             {QStringLiteral("working"), link.working},
                                             {QStringLiteral("problem"), link.problem}}},
        {QStringLiteral("mailControl"), program.mailControlOn()},
        {QStringLiteral("next"), next},
        {QStringLiteral("version"), QStringLiteral(SORVIK_VERSION)},
    };
}

QJsonObject WebJson::times(const OutputTable& t, int n)
{
    const bool daily = SwitchingEntry::dailyOf(t.OnTimes[n]);
    const auto side = [daily](const SwitchingList& list, int slot) -> QJsonValue {
        const SwitchingEntry e(list, slot, daily);
        // A side without a time is null as a whole; one with a time but no date keeps the time and
        // has a null date.
        if (e.timeUnset())
            return QJsonValue::Null;
        return QJsonObject{
            {QStringLiteral("time"), e.timeText()},
            {QStringLiteral("date"), e.dateUnset() ? QJsonValue(QJsonValue::Null) : QJsonValue(e.dateText())}};
    };
    QJsonArray slotList;
    for (int k = 1; k <= SlotCount; ++k)
        slotList.append(QJsonObject{{QStringLiteral("on"), side(t.OnTimes[n], k)},
                                    {QStringLiteral("off"), side(t.OffTimes[n], k)}});
    return QJsonObject{{QStringLiteral("daily"), daily}, {QStringLiteral("slots"), slotList}};
}

std::string WebJson::bytes(const QJsonObject& object)
{
    // Compact output has no line breaks, which event() relies on: a break inside the data would
    // end its line early.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string WebJson::bytes(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

std::string WebJson::event(const char* name, const QJsonObject& data)
{
    // The blank line ends the event; without it a browser would go on waiting for more fields.
    return std::string("event: ") + name + "\ndata: " + bytes(data) + "\n\n";
}
