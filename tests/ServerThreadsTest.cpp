// A thread that the system refuses ends the run, not the process: the threads already
// started end with it and the start-up loop begins a new cycle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "chat/ChatGlobals.h"
#include "foundation/StopEvent.h"
#include "host/Server.h"
#include "host/ServerMain.h"
#include "support/TestServer.h"
#include "support/TestWorld.h"

namespace {
class ServerThreads : public WorldTest {
 protected:
  ServerThreads() : WorldTest(PortIni()) {}
  static std::string PortIni() {
    port_ = FreeLoopbackPort();
    return "[network]\nhttp_port = " + std::to_string(port_) + "\n";
  }
  static int port_;
};
int ServerThreads::port_ = 0;
}  // namespace

TEST_F(ServerThreads, ARefusedThreadEndsTheRunAndTheThreadsStartedBeforeIt) {
  // The first worker, a later one, and the writer thread (the twelfth and last).
  for (int nth : {1, 5, 12}) {
    CServer server;
    ASSERT_NE(server.ListenSocket(), kInvalidSocket);
    FailThreadStartForTest(nth);
    testing::internal::CaptureStdout();
    bool ran = server.run();  // would wait for ever if a started thread kept running
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ran) << nth;
    EXPECT_NE(out.find("Can't start a thread: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Start Accept"), std::string::npos) << out;
    EXPECT_FALSE(IsStopSet());
  }
}

TEST_F(ServerThreads, TheStartUpLoopBeginsANewCycleThatServes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process: the stop event it sets is never reset.
  EXPECT_EXIT(
      {
        std::string console = world.Dir() + "/console.txt";
        int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        FreeGlobals();  // the start-up loop makes its own
        FailThreadStartForTest(5);
        int status = -1;
        std::thread loop([&status] { status = ServerMain(0, nullptr); });
        std::string page;
        for (int i = 0; i < 50 && page.find("HTTP/1.0 ") == std::string::npos; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          page = HttpGet(port_, "/logon.html", 1000);
        }
        SignalStop();
        loop.join();
        std::fflush(stdout);
        std::string out = ReadFile(console);
        bool ok = status == 0 && page.find("HTTP/1.0 ") != std::string::npos &&
                  out.find("Can't start a thread: ") != std::string::npos &&
                  out.find("Loop of while\nStart main thread\n") != std::string::npos &&
                  out.find("Start Accept\n") != std::string::npos;
        if (!ok)
          std::fprintf(stderr, "status %d\npage %s\nconsole:\n%s", status, page.c_str(),
                       out.c_str());
        _exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}
