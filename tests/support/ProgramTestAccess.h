#pragma once

#include "Program.h"

// Tests set the table up directly, as a store or an earlier run would have left it; the program's own
// code reaches it only through its commands.
struct ProgramTestAccess {
    static OutputTable& table(Program& program) { return program.m_table; }
    // The schedule's rules, as a store or the times dialog would have left them.
    static ScheduleRules& rules(Program& program) { return program.m_rules; }
    // What a test wrote into the table, announced as an event of the program would announce it.
    static void publish(Program& program) { program.publish(); }
};

inline OutputTable& tableOf(Program& program) { return ProgramTestAccess::table(program); }
