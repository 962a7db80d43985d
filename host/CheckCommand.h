// -check: the settings as a start would read them, checked before the server runs.
#pragma once

// Reads zentakchatn2.ini as a start does and prints one line for every setting that is
// missing, malformed or names a missing file or folder ("error: ..." when the server
// cannot start or cannot serve with it, "warning: ..." when a part of it will not
// work), then a summary line. With [general] usefile 0 it also asks the database.
// Returns the exit status: 0 when the server can start, 1 otherwise.
int CheckCommand();

// At the start of -debug and the service: reads zentakchatn2.ini and prints a
// "warning: ..." line for each name or byte of it that the server does not know
// (KnownSettings.h). With [general] strict_settings = 1 it runs every check of -check
// instead and returns false when one found an error or a warning: the server then
// does not start. True otherwise.
bool StartCheck();
