/*
 * Turns the command line into a short command that prints and exits, a console run, or a service
 * run under systemd. Both long runs hand their stop signals to a watcher thread and then stay in
 * ServerMain, which reports its progress back through ReportServiceState. Those reports do nothing
 * in debug mode, so the flag is set before the run starts. Error codes travel in errno: a failed
 * report leaves its code there and ReportServiceError keeps it for the final report.
 */
#include "host/ServiceHost.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/Console.h"
#include "foundation/StopEvent.h"
#include "host/CheckCommand.h"
#include "host/ServerMain.h"
#include "host/ServiceUnit.h"

const char kProgramName[] = "zentakchatky";
const char kVersion[] = ZENTAK_VERSION;

namespace {
bool g_debugMode = false;
int g_savedError = 0;

std::string UnitPath() { return UnitDirectory() + "/" + kServiceName + ".service"; }

// Runs systemctl with the arguments (no shell); its error output goes to ours. Returns
// its exit status, or -1 when it cannot be run. With firstLine, the first line of its
// output (at most 255 bytes) lands there; else its output is dropped.
int Systemctl(std::initializer_list<const char*> args, std::string* firstLine = nullptr) {
  int fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the executed program; the copy that dup2 puts on its
  // stdout does not carry the flag and stays open.
  if (firstLine != nullptr && pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int target = firstLine != nullptr ? fds[1] : open("/dev/null", O_RDWR);
    if (target >= 0) dup2(target, STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("systemctl"));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execvp("systemctl", argv.data());
    // _exit, so the child does not flush stdio buffers copied from the parent. SystemdRunning
    // reads 127 as a missing systemctl.
    _exit(127);
  }
  if (firstLine != nullptr) {
    // The parent's copy of the write end has to go first: while it is open, read would never see
    // the end of the output.
    close(fds[1]);
    char buf[256];
    size_t got = 0;
    ssize_t n = 0;
    while (pid > 0 && got < sizeof buf - 1 &&
           (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0)
      got += static_cast<size_t>(n);
    while (pid > 0 && n > 0) n = read(fds[0], buf, sizeof buf);  // the rest is dropped
    close(fds[0]);
    buf[got] = '\0';
    firstLine->assign(buf, std::strcspn(buf, "\n"));
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when systemd runs as this system's service manager: "systemctl
// is-system-running" names a state other than "offline" (a container or chroot without
// systemd) and "unknown". False when there is no systemctl.
bool SystemdRunning() {
  std::string state;
  int status = Systemctl({"is-system-running"}, &state);
  // The exit status cannot decide alone: a degraded system makes systemctl exit non-zero although
  // systemd runs. Only -1 and 127 end the test here; the printed state settles the rest.
  if (status < 0 || status == 127) return false;
  return !state.empty() && state != "offline" && state != "unknown";
}

bool ServiceActive() { return Systemctl({"is-active", "--quiet", kServiceName}) == 0; }

// Console control: SIGINT and SIGQUIT are taken by this thread, which prints the
// stopping line outside any signal handler and sets the stop event.
void WatchSignals(sigset_t set, bool console) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (console) {
      std::printf("Stopping %s.\n", kDisplayName);
      std::fflush(stdout);
    } else {
      ReportServiceState(ServiceState::StopPending, 0, 0);
    }
    SignalStop();
  }
}

void StartSignalThread(std::initializer_list<int> signals, bool console) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  // Blocked before the watcher is made: new threads inherit the mask, so a signal stays pending
  // until sigwait takes it instead of killing the process. Both callers do this ahead of
  // ServerMain for the same reason.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WatchSignals, set, console).detach();
}

void UsageLines() {
  std::printf("%s -install          to install the service\n", kProgramName);
  std::printf("%s -remove           to remove the service\n", kProgramName);
  std::printf("%s -debug <params>   to run as a console app for debugging\n", kProgramName);
}

void HelpLines() {
  UsageLines();
  std::printf("%s -check            to check the settings and exit (1: it cannot start)\n",
              kProgramName);
  std::printf("%s -version          to print the version\n", kProgramName);
  std::printf("%s -help             to print these lines\n", kProgramName);
}

int ServiceEntry(int argc, char** argv) {
  StartSignalThread({SIGTERM}, false);
  int status = 0;
  if (ReportServiceState(ServiceState::StartPending, 0, 3000)) status = ServerMain(argc, argv);
  // A server failure wins over a saved report error: status 1 gives "STATUS=stopped (exit status
  // 1)" whatever g_savedError holds.
  ReportServiceState(ServiceState::Stopped, status != 0 ? status : g_savedError, 0);
  return status;
}
}  // namespace

bool DebugMode() { return g_debugMode; }

std::string UnitDirectory() {
  const char* dir = std::getenv("ZENTAK_UNIT_DIR");
  return dir && *dir ? dir : "/etc/systemd/system";
}

std::string LastErrorText(int size) {
  int code = errno;
  const char* text = std::strerror(code);
  if (text == nullptr || *text == '\0') return "";
  // 14 is the longest tail: " (0x" takes 4, the hex digits up to 8, ")" and the closing NUL 1
  // each. With size 256 a message of 242 bytes passes and one of 243 yields "".
  if (static_cast<int>(std::strlen(text)) + 14 > size) return "";
  char out[512];
  std::snprintf(out, sizeof out, "%s (0x%x)", text, code);
  return out;
}

bool ReportServiceState(ServiceState state, int exitCode, int waitHintMs) {
  if (g_debugMode) return true;
  char status[160];
  int r = 0;
  switch (state) {
    case ServiceState::StartPending:
      // systemd keeps its own start timeout: the wait hint has no place in the report.
      static_cast<void>(waitHintMs);
      r = sd_notify(0, "STATUS=starting");
      break;
    case ServiceState::Running:
      r = sd_notify(0, "READY=1\nSTATUS=ready");
      break;
    case ServiceState::StopPending:
      r = sd_notify(0, "STOPPING=1\nSTATUS=stopping");
      break;
    case ServiceState::Stopped:
      std::snprintf(status, sizeof status, "STATUS=stopped (exit status %d)", exitCode);
      r = sd_notify(0, status);
      break;
  }
  // sd_notify returns a negative errno on failure; the sign is turned so that ReportServiceError
  // finds the code in errno. Zero, its answer without a notify socket, counts as success.
  if (r < 0) {
    errno = -r;
    ReportServiceError("SetServiceStatus");
    return false;
  }
  return true;
}

void ReportServiceError(const char* text) {
  if (g_debugMode) return;
  // Saved before openlog and syslog, which may overwrite errno.
  g_savedError = errno;
  openlog(kServiceName, LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s error: %d", kServiceName, g_savedError);
  syslog(LOG_ERR, "%s", text);
  closelog();
}

int InstallCommand() {
  // The unit would start a server that cannot start: -check's findings come first.
  if (CheckCommand() != 0) {
    std::printf("%s not installed: the settings have errors (see above).\n", kDisplayName);
    return 1;
  }
  char path[513] = {0};
  ssize_t n = readlink("/proc/self/exe", path, 512);
  // readlink cuts a long path silently and adds no NUL: 512 bytes may be a shortened path and are
  // refused, 511 pass and are terminated below.
  if (n <= 0 || n >= 512) {
    std::printf("Unable to install %s - %s\n", kDisplayName, LastErrorText().c_str());
    return 1;
  }
  path[n] = '\0';
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "/");
  CServiceUnit service;
  service.program = path;
  service.runDir = cwd;
  std::string problem = UnitPathProblem(service);
  if (problem.empty()) problem = ResolveServiceUser(service);
  if (!problem.empty()) {
    std::printf("Unable to install %s - %s\n", kDisplayName, problem.c_str());
    return 1;
  }
  std::string unit = UnitPath();
  // Written beside the unit and renamed over it: a rename within one folder replaces the file in
  // one step, so systemd meets the old unit or the whole new one.
  std::string tmp = unit + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (out) {
      out << UnitText(service);
      out.flush();
    }
    if (!out) {
      std::printf("CreateService failed - %s\n", LastErrorText().c_str());
      unlink(tmp.c_str());
      return 1;
    }
  }
  if (rename(tmp.c_str(), unit.c_str()) != 0) {
    std::printf("CreateService failed - %s\n", LastErrorText().c_str());
    unlink(tmp.c_str());
    return 1;
  }
  if (!SystemdRunning()) {
    std::printf("%s: unit written to %s, not enabled: systemd is not running here.\n"
                "Where systemd runs: systemctl daemon-reload && systemctl enable --now %s\n",
                kDisplayName, unit.c_str(), kServiceName);
    return 0;
  }
  // The reload comes first, since systemd may still hold an older reading of the unit; if it
  // fails, enable is not tried.
  if (Systemctl({"daemon-reload"}) != 0 || Systemctl({"enable", "--now", kServiceName}) != 0) {
    std::printf("CreateService failed - systemctl enable --now %s did not succeed\n",
                kServiceName);
    return 1;
  }
  std::printf("%s installed (runs as %s).\n", kDisplayName, service.user.c_str());
  return 0;
}

void RemoveCommand() {
  std::string unit = UnitPath();
  struct stat st;
  if (stat(unit.c_str(), &st) != 0) {
    std::printf("OpenService failed - %s\n", LastErrorText().c_str());
    return;
  }
  bool systemd = SystemdRunning();
  if (systemd && ServiceActive()) {
    std::printf("Stopping %s.", kDisplayName);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
      execlp("systemctl", "systemctl", "stop", kServiceName, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, which gives one dot a second; its pid
    // or an error ends the loop. Success is then judged by asking systemd, not by the child's
    // status.
    while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
      sleep(1);
      ConsoleLine(".");
    }
    if (ServiceActive())
      std::printf("\n%s failed to stop.\n", kDisplayName);
    else
      std::printf("\n%s stopped.\n", kDisplayName);
  }
  // Disabled while the unit file still exists, because its [Install] section names the links to
  // remove. The reload after the unlink makes systemd drop the unit.
  if (systemd) Systemctl({"disable", kServiceName});
  if (unlink(unit.c_str()) != 0) {
    std::printf("DeleteService failed - %s\n", LastErrorText().c_str());
    return;
  }
  if (systemd) {
    Systemctl({"daemon-reload"});
  } else {
    // Without systemd the link of an earlier enable is ours to remove.
    std::string link = UnitDirectory() + "/multi-user.target.wants/" + kServiceName + ".service";
    unlink(link.c_str());
  }
  std::printf("%s removed.\n", kDisplayName);
  if (!systemd)
    std::printf("systemd is not running here: nothing was stopped or disabled.\n");
}

int ConsoleCommand(int argc, char** argv) {
  std::printf("Debugging %s.\n", kDisplayName);
  std::fflush(stdout);
  StartSignalThread({SIGINT, SIGQUIT}, true);
  return ServerMain(argc, argv);
}

int RunCommandLine(int argc, char** argv) {
  StopEventFd();  // made before any thread or signal can use it
  // A write to a connection that the peer has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  const char* first = argc > 1 ? argv[1] : "";
  // Needs its own test: after one dash is skipped the word would be "-help", which matches none of
  // the words below.
  if (std::strcmp(first, "--help") == 0) {
    HelpLines();
    return 0;
  }
  if (first[0] == '-' || first[0] == '/') {
    const char* word = first + 1;
    if (strcasecmp(word, "install") == 0) return InstallCommand();
    if (strcasecmp(word, "remove") == 0) {
      RemoveCommand();
      return 0;
    }
    if (strcasecmp(word, "debug") == 0) {
      g_debugMode = true;
      return ConsoleCommand(argc, argv);
    }
    if (strcasecmp(word, "help") == 0 || strcasecmp(word, "h") == 0) {
      HelpLines();
      return 0;
    }
    if (strcasecmp(word, "version") == 0) {
      std::printf("%s %s (%s)\n", kProgramName, kVersion, kDisplayName);
      return 0;
    }
    if (strcasecmp(word, "check") == 0) return CheckCommand();
  }
  // Reached without an argument, as the unit's ExecStart starts the program, and also with a word
  // that matched nothing above.
  UsageLines();
  std::printf("\nStartServiceCtrlDispatcher being called.\n");
  ConsoleLine("This may take several seconds.  Please wait.\n");
  // systemd sets NOTIFY_SOCKET for a Type=notify unit; without it nobody waits for the state
  // reports, so the service path is refused.
  if (std::getenv("NOTIFY_SOCKET") == nullptr) {
    errno = ENOTSUP;
    ReportServiceError("StartServiceCtrlDispatcher failed.");
    return 1;
  }
  return ServiceEntry(argc, argv);
}
