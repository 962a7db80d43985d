/*
 * Supplies the three steps that InstallCommand takes to make a unit: check the two paths, resolve
 * the account, build the text. They share one CServiceUnit. Its values go into the text without
 * quoting, so the first two steps must have succeeded before the last.
 */
#include "host/ServiceUnit.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "foundation/Settings.h"

namespace {

// A user name as useradd makes them: letters, digits, '_', '-', '.', not first '-',
// at most 32 bytes.
bool PlainUserName(const std::string& name) {
  if (name.empty() || name.size() > 32 || name[0] == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool Under(const std::string& path, std::initializer_list<const char*> roots) {
  for (const char* root : roots) {
    std::string r = root;
    // The added "/" makes whole path parts match: "/home/chat" is under "/home", "/homes/chat" is
    // not.
    if (path == r || path.rfind(r + "/", 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::string ResolveServiceUser(CServiceUnit& unit) {
  std::string name = GetSetting("general", "service_user");
  std::string from = "[general] service_user";
  if (name.empty() && geteuid() == 0) {
    const char* sudo = std::getenv("SUDO_USER");
    if (sudo != nullptr && *sudo != '\0') {
      name = sudo;
      from = "SUDO_USER";
    }
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (name.empty()) {
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
      return "the user who runs -install has no name in the user database";
    name = found->pw_name;
    from = "the user who runs -install";
  } else {
    if (!PlainUserName(name)) return from + ": not a user name";
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
      return from + ": no such user " + name;
  }
  // The name may now come from the user database, which the test above did not cover. unit stays
  // untouched until it passes.
  if (!PlainUserName(name)) return from + ": not a user name a unit can hold";
  unit.user = name;
  group grp{};
  group* g = nullptr;
  std::vector<char> gbuf(16384);
  // A missing or unusable group is no failure: the empty name makes UnitText leave out Group=, and
  // systemd then takes the user's default group.
  if (getgrgid_r(found->pw_gid, &grp, gbuf.data(), gbuf.size(), &g) == 0 && g != nullptr &&
      PlainUserName(g->gr_name))
    unit.group = g->gr_name;
  else
    unit.group.clear();
  return "";
}

std::string UnitPathProblem(const CServiceUnit& unit) {
  for (const std::string* path : {&unit.program, &unit.runDir}) {
    if (path->empty() || (*path)[0] != '/') return *path + ": not an absolute path";
    // As unsigned values, bytes from 0x80 up pass, so folder names outside ASCII are accepted.
    // "/srv/my app" is refused for its blank, 0x20, which is below 0x21.
    for (unsigned char c : *path)
      if (c < 0x21 || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '%' || c == '$')
        return "the path " + *path +
               " holds a blank, a quote or a byte that a unit file reads "
               "as its own; use a plain folder";
  }
  return "";
}

std::string UnitText(const CServiceUnit& u) {
  // Example: a program and runDir in /home/chat make home true and tmp false. The unit gets
  // ProtectHome=read-only and PrivateTmp=yes, and ReadWritePaths opens /home/chat for writing
  // again.
  const bool home = Under(u.runDir, {"/home", "/root", "/run/user"}) ||
                    Under(u.program, {"/home", "/root", "/run/user"});
  const bool tmp = Under(u.runDir, {"/tmp", "/var/tmp"}) || Under(u.program, {"/tmp", "/var/tmp"});
  std::string text = "[Unit]\nDescription=" + std::string(kDisplayName) +
                     "\nAfter=network.target\n\n[Service]\nType=notify\nUser=" + u.user + "\n";
  if (!u.group.empty()) text += "Group=" + u.group + "\n";
  // ExecStart has no arguments, which leads RunCommandLine to the service path. Restart=on-failure
  // acts on a status of 1 from ServerMain, not on a stop that returns 0.
  text += "ExecStart=" + u.program + "\nWorkingDirectory=" + u.runDir +
          "\nRestart=on-failure\nNoNewPrivileges=yes\nProtectSystem=full\n";
  text += home ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
  if (!tmp) text += "PrivateTmp=yes\n";
  text += "ReadWritePaths=" + u.runDir + "\n\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}
