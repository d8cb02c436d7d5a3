/*
 * Hands the process to Daemon::run() and returns its exit code.
 */
#include "Daemon.h"

int main(int argc, char** argv) { return Daemon::run(argc, argv); }
