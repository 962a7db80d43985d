// Loopback ports for test servers that no other test process on the machine is handed.
//
// ctest runs many test processes side by side, and each starts servers (the binary, its
// admin port, nats-server, nginx) on ports it chose before they listen. A port read back
// from bind(0) is free only for that moment: another process can read back the same one,
// and the kernel hands the same range out for outgoing connections. A claim instead takes
// a port below the kernel's outgoing range, marks it with an exclusive lock file that
// this process holds until it ends, and checks that nothing listens on it now.
#pragma once

// A port claimed for the rest of this process; throws when the range is exhausted.
int ClaimLoopbackPort();
