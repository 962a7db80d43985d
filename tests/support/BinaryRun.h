// Runs the server binary as a command (the switches that end by themselves) and
// collects what it printed.
#pragma once

#include <string>
#include <vector>

struct BinaryRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, -1 when it had to be killed
};

// Runs program (a path) with args in dir, without NOTIFY_SOCKET and with every
// "NAME=VALUE" of env set; standard input is /dev/null. Kills it after timeoutMs.
BinaryRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, const std::vector<std::string>& env = {},
                     int timeoutMs = 5000);
// RunProgram of the server binary.
BinaryRun RunBinary(const std::vector<std::string>& args, const std::string& dir,
                    const std::vector<std::string>& env = {}, int timeoutMs = 5000);

// "PATH=<front>:<the test's PATH>", for env.
std::string PathWithFront(const std::string& front);

// The path of program along PATH, else in /usr/sbin or /sbin (not on a user's PATH);
// "" when it is nowhere.
std::string FindTool(const std::string& program);
// True when ZENTAK_REQUIRE_TOOLS is set (not empty): no test may skip for want of a tool.
bool ToolsRequired();

// Skips the test when tool is not found (FindTool), or fails it when the tools
// are required (the test command sets ZENTAK_REQUIRE_TOOLS).
#define ZENTAK_NEED_TOOL(tool)                                         \
  if (FindTool(tool).empty()) {                                        \
    if (!ToolsRequired()) GTEST_SKIP() << tool << " is not installed"; \
    FAIL() << tool << " is not installed";                             \
  }
