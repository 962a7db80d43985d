// The process host through the binary: the command line, -install and -remove with a
// unit folder of the test's own, and a clean stop on Ctrl+C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/TestServer.h"

namespace {
const std::string kUsage =
    "zentakchatky -install          to install the service\n"
    "zentakchatky -remove           to remove the service\n"
    "zentakchatky -debug <params>   to run as a console app for debugging\n"
    "\nStartServiceCtrlDispatcher being called.\n"
    "This may take several seconds.  Please wait.\n";

std::string TempDir() {
  char tmpl[] = "/tmp/zentak-host-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

struct Outcome {
  std::string out;
  int status = -1;  // exit status, -1 when it had to be killed
};

// Runs the binary with args in dir, with ZENTAK_UNIT_DIR set to unitDir (when given)
// and without NOTIFY_SOCKET. Kills it after timeoutMs.
Outcome RunBinary(const std::vector<std::string>& args, const std::string& dir,
                  const std::string& unitDir = "", int timeoutMs = 5000) {
  std::string outPath = dir + "/out.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    unsetenv("NOTIFY_SOCKET");
    if (!unitDir.empty()) setenv("ZENTAK_UNIT_DIR", unitDir.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(ZENTAK_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZENTAK_BINARY, argv.data());
    _exit(127);
  }
  Outcome run;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.out = ReadFile(outPath);
  return run;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}
}  // namespace

TEST(Host, OtherArgumentsGiveTheUsageLines) {
  std::string dir = TempDir();
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--debug"}, {"debug"}, {"-start"}, {"-debugx"}}) {
    Outcome run = RunBinary(args, dir);
    EXPECT_NE(run.status, -1) << "it ends by itself";
    EXPECT_EQ(run.out, kUsage) << (args.empty() ? "(none)" : args[0]);
  }
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(Host, InstallAndRemoveTheUnit) {
  std::string dir = TempDir();
  std::string units = dir + "/units";
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  const std::string unit = units + "/ZentakChatKyService2.0.service";
  char binary[4096];
  ASSERT_NE(realpath(ZENTAK_BINARY, binary), nullptr);

  Outcome install = RunBinary({"-install"}, dir, units);
  EXPECT_EQ(install.status, 0);
  EXPECT_EQ(install.out, "Zentak Chat Service 2.0 installed.\n");
  std::string content = ReadFile(unit);
  EXPECT_NE(content.find("\nType=notify\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nExecStart=" + std::string(binary) + "\n"), std::string::npos)
      << content;
  EXPECT_NE(content.find("\nWorkingDirectory=" + dir + "\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nWantedBy=multi-user.target"), std::string::npos) << content;

  Outcome remove = RunBinary({"/REMOVE"}, dir, units);
  EXPECT_EQ(remove.status, 0);
  EXPECT_EQ(remove.out, "Zentak Chat Service 2.0 removed.\n") << "not running: no stopping line";
  EXPECT_FALSE(FileExists(unit));

  Outcome again = RunBinary({"-Remove"}, dir, units);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.rfind("OpenService failed - ", 0), 0u) << again.out;
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(Host, ConsoleSwitchInAnyCase) {
  std::string dir = TempDir();
  WriteFile(dir + "/zentakchatn2.ini", TestServer::BaseIni() + "[network]\nhttp_port = " +
                                           std::to_string(FreeLoopbackPort()) + "\n");
  for (const char* word : {"/DEBUG", "-Debug"}) {
    std::string outPath = dir + "/out.txt";
    unlink(outPath.c_str());
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      execl(ZENTAK_BINARY, ZENTAK_BINARY, word, static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && ReadFile(outPath).find("Start Accept\n") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out = ReadFile(outPath);
    EXPECT_EQ(out.rfind("Debugging Zentak Chat Service 2.0.\n", 0), 0u) << word << out;
    EXPECT_NE(out.find("Start Accept\nStopping Zentak Chat Service 2.0.\nThe end of "
                       "CServer::run()\nLoop of while\n"),
              std::string::npos)
        << word << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << word;
  }
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(Host, APortThatCannotBeListenedOnEndsTheProcessWithAFailure) {
  std::string dir = TempDir();
  // Another listener holds this port on loopback.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(held, 4), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string heldPort = std::to_string(ntohs(addr.sin_port));
  const struct {
    std::string port;
    std::string line;
  } cases[] = {
      {heldPort, "Can't listen on port " + heldPort + ": Address already in use\n"},
      {"0", "Can't listen on port 0: not a port\n"},
  };
  for (const auto& c : cases) {
    WriteFile(dir + "/zentakchatn2.ini",
              TestServer::BaseIni() + "[network]\nhttp_port = " + c.port + "\n");
    Outcome run = RunBinary({"-debug"}, dir);
    EXPECT_EQ(run.status, 1) << c.port << ": it ends by itself, with a failure";
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Start Accept"), std::string::npos) << run.out;
  }
  close(held);
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(Host, StopIsSeenAtOnceWhileConnectionsWait) {
  TestServer server;
  // A message stream of a logged-on user and a connection that sends nothing: the
  // workers sit in their readiness wait and the writer holds a push connection.
  std::string key =
      FindSessionKey(HttpGet(server.Port(), "/logon?from=yes&RoomName=" + UrlEncode("大厅")));
  ASSERT_FALSE(key.empty());
  PushStream stream(server.Port(), "/messages?session=" + key + "&RoomName=" + UrlEncode("大厅"));
  ASSERT_TRUE(stream.WaitFor("<!--This is a comment.-->", 5000));
  int silent = ConnectLoopback(server.Port());
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto start = std::chrono::steady_clock::now();
  int status = server.Stop(8000);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 3.0);
  std::string console = server.Console();
  EXPECT_NE(console.find("Stopping Zentak Chat Service 2.0.\nThe end of CServer::run()\nLoop of "
                         "while\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(Count(console, "Start main thread\n"), 1u) << "no new cycle after a stop";
  close(silent);
}
