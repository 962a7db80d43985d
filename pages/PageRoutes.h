// The pages' routes: one table, one row per page path, registered with the HTTP layer.
#pragma once

// Registers every page path (AddRoute, in the table's order, which is also the order of
// the request metrics' routes) and the handler of every other path: the site files.
// Each request first gets its user identified, is relayed when that user lives on
// another node, runs its chat input (a command or a line of speech), and then gets the
// page of its route for the user as the input left him. Registers once; later calls do
// nothing. REQUIRES: no worker runs at the first call.
void RegisterPageRoutes();
