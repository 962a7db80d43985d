/*
 * Starts a program in a forked child whose output goes to two files in the run's directory, polls
 * it until it ends or its time is up, then reads the files back and deletes them. RunBinary is the
 * same run for the server binary. The remaining helpers read PATH and ZENTAK_REQUIRE_TOOLS, so
 * that a test can put its own directory first, find a system tool and learn whether it may skip.
 */
#include "support/BinaryRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/TestServer.h"

BinaryRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, const std::vector<std::string>& env, int timeoutMs) {
  std::string outPath = dir + "/out.txt";
  std::string errPath = dir + "/err.txt";
  pid_t pid = fork();
  if (pid == 0) {
    // The output files are opened after this chdir but read back from the caller's directory, so
    // dir must be absolute; a relative program is looked up inside dir.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    unsetenv("NOTIFY_SOCKET");
    for (const std::string& e : env) {
      // Splits at the first '=': "A=b=c" sets A to "b=c", and an entry without '=' is ignored.
      size_t eq = e.find('=');
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit, because exit would also flush stdio buffers and run exit handlers copied from the
    // test process.
    _exit(127);
  }
  BinaryRun run;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Reaps the killed child; run.status keeps its initial -1.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

BinaryRun RunBinary(const std::vector<std::string>& args, const std::string& dir,
                    const std::vector<std::string>& env, int timeoutMs) {
  return RunProgram(ZENTAK_BINARY, args, dir, env, timeoutMs);
}

std::string PathWithFront(const std::string& front) {
  const char* path = std::getenv("PATH");
  return "PATH=" + front + ":" + (path ? path : "/usr/bin:/bin");
}

std::string FindTool(const std::string& program) {
  const char* path = std::getenv("PATH");
  // With PATH unset the list begins with an empty entry, which the loop skips.
  std::string list = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  size_t start = 0;
  for (;;) {
    size_t end = list.find(':', start);
    std::string dir = list.substr(start, end == std::string::npos ? end : end - start);
    std::string candidate = dir + "/" + program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

bool ToolsRequired() {
  const char* v = std::getenv("ZENTAK_REQUIRE_TOOLS");
  return v != nullptr && *v != '\0';
}
