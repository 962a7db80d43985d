// The process entry's service host: the command line, console mode and systemd mode.
#pragma once

#include <string>

#include "foundation/Settings.h"  // kServiceName, kDisplayName

extern const char kProgramName[];  // "zentakchatky"
extern const char kVersion[];      // the release, "2.0.0"

enum class ServiceState { StartPending, Running, StopPending, Stopped };

// Runs the command line: -install, -remove, -debug, -check, -version, -help (also -h;
// after '-' or '/', any case; "--help" too), or the service path. Returns the process
// exit status.
int RunCommandLine(int argc, char** argv);

// Runs -check, and only when it finds no error writes the systemd unit (ServiceUnit.h);
// where systemd runs, reloads it and enables and starts the service, elsewhere says so
// and what to run. Prints the console lines of the command. Returns the exit status.
int InstallCommand();
// Stops, disables and deletes the systemd unit (without systemd: deletes it and says so).
void RemoveCommand();
// Console mode: prints "Debugging ...", handles SIGINT and SIGQUIT, runs ServerMain.
// Returns ServerMain's status.
int ConsoleCommand(int argc, char** argv);

// Reports a state to systemd (STATUS= lines, READY=1, STOPPING=1). Does nothing and
// succeeds in console mode. Returns whether the report went out.
bool ReportServiceState(ServiceState state, int exitCode, int waitHintMs);
// Writes an error entry to syslog (facility daemon, ident = service name). Nothing in
// console mode.
void ReportServiceError(const char* text);
// "<system message> (0x<code>)" for errno, or "" when the text would not fit size bytes.
std::string LastErrorText(int size = 256);

// The folder that holds the unit file: $ZENTAK_UNIT_DIR, else /etc/systemd/system.
std::string UnitDirectory();
bool DebugMode();
