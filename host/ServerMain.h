// The server's life: start-up cycles until the stop event is set.
#pragma once

// Runs cycles of LoadGlobals, CServer, run, teardown until the stop event is set.
// The arguments are accepted and not used. Returns when the server has ended.
int ServerMain(int argc, char** argv);

// Loads the settings and makes the global objects of one cycle, in their order.
void LoadGlobals();
// Destroys the global objects of a cycle, in their order, and clears every reference.
void FreeGlobals();
