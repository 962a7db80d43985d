// The server's life: start-up cycles until the stop event is set.
#pragma once

// Runs cycles of LoadGlobals, CServer, run, teardown until the stop event is set; a
// cycle whose threads could not all be started is followed by a new one. The arguments
// are accepted and not used. Returns when the server has ended: 0, or 1 when the
// listening socket could not be opened (the process then exits with that failure).
int ServerMain(int argc, char** argv);

// Loads the settings and makes the global objects of one cycle, in their order.
void LoadGlobals();
// Destroys the global objects of a cycle, in their order, and clears every reference.
void FreeGlobals();
