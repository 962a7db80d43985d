#include "frontend/Server.h"

#include <cstdio>

#include "foundation/Settings.h"
#include "host/StopEvent.h"

CServer* g_Server = nullptr;

CServer::CServer() {
  if (StartSockets() == 0) {
    const char* port = GetSetting("network", "http_port");
    listener_ = OpenListener(*port ? port : "8080", 1024);
  }
}

CServer::CServer(Bare) : bare_(true) {}

CServer::~CServer() {
  CloseSocket(listener_);
  if (!bare_) StopSockets();
}

int CServer::SendPublicMessage1(const char*, const char*, const char*, int, const char*,
                                const char*, const char*) {
  return 0;
}
int CServer::SendPublicMessage2(const char*, int, const char*, const char*, const char*) {
  return 0;
}
int CServer::SendPrivateTagged(const char*, const char*, const char*, const char*, int,
                               const char*, const char*, const char*, const char*, int) {
  return 0;
}
int CServer::SendPrivateMessage2(const char*, const char*, int, const char*, const char*,
                                 const char*, const char*, int) {
  return 0;
}
void CServer::SendHelpText(const char*, const char*, const char*) {}

void CServer::run() {
  std::printf("Start Accept\n");
  std::fflush(stdout);
  while (!WaitForStop(1)) WaitForStop(1000);
  std::printf("The end of CServer::run()\n");
  std::fflush(stdout);
}
