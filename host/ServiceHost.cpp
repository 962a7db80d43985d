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

#include "host/ServerMain.h"
#include "host/StopEvent.h"

const char kServiceName[] = "ZentakChatKyService2.0";
const char kDisplayName[] = "Zentak Chat Service 2.0";
const char kProgramName[] = "zentakchatky";

namespace {
bool g_debugMode = false;
int g_savedError = 0;
int g_checkPoint = 1;

std::string UnitPath() { return UnitDirectory() + "/" + kServiceName + ".service"; }

// Runs systemctl with the arguments (no shell). Returns its exit status, or -1.
int Systemctl(std::initializer_list<const char*> args) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("systemctl"));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execvp("systemctl", argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemd manages units only when it runs as the system's init and the unit folder is
// its own; a test that points the folder elsewhere runs without it.
bool SystemdManagesUnits() {
  struct stat st;
  return std::getenv("ZENTAK_UNIT_DIR") == nullptr && stat("/run/systemd/system", &st) == 0;
}

bool ServiceActive() {
  return SystemdManagesUnits() && Systemctl({"is-active", "--quiet", kServiceName}) == 0;
}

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
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WatchSignals, set, console).detach();
}

int ServiceEntry(int argc, char** argv) {
  StartSignalThread({SIGTERM}, false);
  int status = 0;
  if (ReportServiceState(ServiceState::StartPending, 0, 3000)) status = ServerMain(argc, argv);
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
      std::snprintf(status, sizeof status, "STATUS=Start pending (check point %d, wait hint %d ms)",
                    g_checkPoint++, waitHintMs);
      r = sd_notify(0, status);
      break;
    case ServiceState::Running:
      r = sd_notify(0, "READY=1\nSTATUS=Running");
      break;
    case ServiceState::StopPending:
      std::snprintf(status, sizeof status, "STOPPING=1\nSTATUS=Stop pending (check point %d)",
                    g_checkPoint++);
      r = sd_notify(0, status);
      break;
    case ServiceState::Stopped:
      std::snprintf(status, sizeof status, "STATUS=Stopped (exit code %d)", exitCode);
      r = sd_notify(0, status);
      break;
  }
  if (r < 0) {
    errno = -r;
    ReportServiceError("SetServiceStatus");
    return false;
  }
  return true;
}

void ReportServiceError(const char* text) {
  if (g_debugMode) return;
  g_savedError = errno;
  openlog(kServiceName, LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s error: %d", kServiceName, g_savedError);
  syslog(LOG_ERR, "%s", text);
  closelog();
}

void InstallCommand() {
  char path[513] = {0};
  ssize_t n = readlink("/proc/self/exe", path, 512);
  if (n <= 0 || n >= 512) {
    std::printf("Unable to install %s - %s\n", kDisplayName, LastErrorText().c_str());
    return;
  }
  path[n] = '\0';
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "/");
  std::string unit = UnitPath();
  std::string tmp = unit + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (out) {
      out << "[Unit]\nDescription=" << kDisplayName << "\nAfter=network.target\n\n"
          << "[Service]\nType=notify\nExecStart=" << path << "\nWorkingDirectory=" << cwd
          << "\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n";
      out.flush();
    }
    if (!out) {
      std::printf("CreateService failed - %s\n", LastErrorText().c_str());
      unlink(tmp.c_str());
      return;
    }
  }
  if (rename(tmp.c_str(), unit.c_str()) != 0) {
    std::printf("CreateService failed - %s\n", LastErrorText().c_str());
    unlink(tmp.c_str());
    return;
  }
  if (SystemdManagesUnits()) {
    Systemctl({"daemon-reload"});
    if (Systemctl({"enable", kServiceName}) != 0) {
      errno = EPERM;
      std::printf("CreateService failed - %s\n", LastErrorText().c_str());
      return;
    }
  }
  std::printf("%s installed.\n", kDisplayName);
}

void RemoveCommand() {
  std::string unit = UnitPath();
  struct stat st;
  if (stat(unit.c_str(), &st) != 0) {
    std::printf("OpenService failed - %s\n", LastErrorText().c_str());
    return;
  }
  if (ServiceActive()) {
    std::printf("Stopping %s.", kDisplayName);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) dup2(devnull, STDERR_FILENO);
      execlp("systemctl", "systemctl", "stop", kServiceName, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
      sleep(1);
      std::printf(".");
      std::fflush(stdout);
    }
    if (ServiceActive())
      std::printf("\n%s failed to stop.\n", kDisplayName);
    else
      std::printf("\n%s stopped.\n", kDisplayName);
  }
  if (SystemdManagesUnits()) Systemctl({"disable", kServiceName});
  if (unlink(unit.c_str()) != 0) {
    std::printf("DeleteService failed - %s\n", LastErrorText().c_str());
    return;
  }
  if (SystemdManagesUnits()) Systemctl({"daemon-reload"});
  std::printf("%s removed.\n", kDisplayName);
}

int ConsoleCommand(int argc, char** argv) {
  std::printf("Debugging %s.\n", kDisplayName);
  std::fflush(stdout);
  StartSignalThread({SIGINT, SIGQUIT}, true);
  return ServerMain(argc, argv);
}

int RunCommandLine(int argc, char** argv) {
  StopEventFd();  // made before any thread or signal can use it
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
    const char* word = argv[1] + 1;
    if (strcasecmp(word, "install") == 0) {
      InstallCommand();
      return 0;
    }
    if (strcasecmp(word, "remove") == 0) {
      RemoveCommand();
      return 0;
    }
    if (strcasecmp(word, "debug") == 0) {
      g_debugMode = true;
      return ConsoleCommand(argc, argv);
    }
  }
  std::printf("%s -install          to install the service\n", kProgramName);
  std::printf("%s -remove           to remove the service\n", kProgramName);
  std::printf("%s -debug <params>   to run as a console app for debugging\n", kProgramName);
  std::printf("\nStartServiceCtrlDispatcher being called.\n");
  std::printf("This may take several seconds.  Please wait.\n");
  std::fflush(stdout);
  if (std::getenv("NOTIFY_SOCKET") == nullptr) {
    errno = ENOTSUP;
    ReportServiceError("StartServiceCtrlDispatcher failed.");
    return 1;
  }
  return ServiceEntry(argc, argv);
}
