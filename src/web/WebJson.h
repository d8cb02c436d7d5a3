#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <string>

class Program;
struct OutputTable;

// The API's objects, built on the Qt thread from what Program holds.
namespace WebJson {
// {"number", "name", "on", "control", "mode"}
QJsonObject output(const OutputTable& table, int n);
QJsonArray outputs(const OutputTable& table);
// The port and its link, mail control, the next switch of each automatic output, the version.
QJsonObject status(Program& program);
// {"daily": bool, "slots": [10 × {"on": side | null, "off": side | null}]}, side = {"time", "date"}
QJsonObject times(const OutputTable& table, int n);
std::string bytes(const QJsonObject& object);
std::string bytes(const QJsonArray& array);
// One server-sent event.
std::string event(const char* name, const QJsonObject& data);
} // namespace WebJson
