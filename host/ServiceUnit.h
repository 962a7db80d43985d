// The systemd unit that -install writes: who runs the service and how it is fenced in.
#pragma once

#include <string>

// What the unit names.
struct CServiceUnit {
  std::string program;  // ExecStart: the program's full path
  std::string runDir;   // WorkingDirectory, the one folder the service writes
  std::string user;     // User=
  std::string group;    // Group=: the user's own group
};

// The account that runs the service: [general] service_user, else the user who called
// sudo (SUDO_USER, when running as root), else the user who runs -install. Fills unit's
// user and group and returns "", or returns why there is none (a name that is not a
// plain user name, or no such user).
std::string ResolveServiceUser(CServiceUnit& unit);

// "" when program and runDir can stand in a unit file (absolute, no control bytes, no
// blanks or quotes that systemd would split or read); else why not.
std::string UnitPathProblem(const CServiceUnit& unit);

// The unit file's text: Type=notify under User= and Group=, with the hardening of the
// packaged unit (NoNewPrivileges, ProtectSystem=full, ProtectHome, PrivateTmp,
// ReadWritePaths= the run directory). A run directory or program under /home, /root or
// /run/user gets ProtectHome=read-only instead of yes, and one under /tmp or /var/tmp no
// PrivateTmp, so the service still reaches its own files.
std::string UnitText(const CServiceUnit& unit);
