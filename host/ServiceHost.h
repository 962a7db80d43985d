// The process entry's service host: the command line, console mode and systemd mode.
#pragma once

#include <string>

extern const char kServiceName[];  // "ZentakChatKyService2.0"
extern const char kDisplayName[];  // "Zentak Chat Service 2.0"
extern const char kProgramName[];  // "zentakchatky"

enum class ServiceState { StartPending, Running, StopPending, Stopped };

// Runs the command line: -install, -remove, -debug (after '-' or '/', any case), or the
// service path. Returns the process exit status.
int RunCommandLine(int argc, char** argv);

// Writes and enables the systemd unit. Prints the console lines of the command.
void InstallCommand();
// Stops, disables and deletes the systemd unit.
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
