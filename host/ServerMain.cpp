#include "host/ServerMain.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "agent/AccountAgent.h"
#include "chat/ClusterPort.h"
#include "chat/Cycle.h"
#include "chat/Delivery.h"
#include "cluster/ClusterNode.h"
#include "foundation/Console.h"
#include "foundation/NamedLock.h"
#include "foundation/StopEvent.h"
#include "host/CheckCommand.h"
#include "host/Server.h"
#include "host/ServiceHost.h"
#include "pages/PageRoutes.h"
#include "push/PushDelivery.h"

namespace {
// The pools hold thousands of sockets.
void RaiseFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}
}  // namespace

int ServerMain(int, char**) {
  RaiseFileLimit();
  // Names the server does not know are printed once, before anything starts; strict
  // settings with a finding end the process with a failure.
  if (!StartCheck()) return 1;
  // The HTTP layer hands every request to the handler that the pages register for it.
  RegisterPageRoutes();
  if (!ReportServiceState(ServiceState::StartPending, 0, 3000)) return 0;
  // The stop event and the eight named locks exist for the whole process (StopEvent,
  // NamedLock); touching them here makes them before any thread can race for them.
  StopEventFd();
  if (!ReportServiceState(ServiceState::StartPending, 0, 3000)) return 0;
  for (LockId id : {LockId::SnCounter, LockId::MsgList, LockId::JavaList, LockId::KickBan,
                    LockId::MemoryM, LockId::Logon, LockId::ManagerLog, LockId::ChatLogon})
    NamedLock(id);
  if (!ReportServiceState(ServiceState::Running, 0, 0)) return 0;

  int status = 0;
  while (!WaitForStop(5)) {
    ConsoleLine("Start main thread\n");
    bool failed = false;
    try {
      LoadGlobals();
      auto server = std::make_unique<CServer>();
      if (server->ListenSocket() == kInvalidSocket) {
        // Nothing can be served (CServer printed why): the process ends with a failure,
        // so a service manager sees the unit fail.
        server.reset();
        FreeGlobals();
        status = 1;
        break;
      }
      // Lines reach this node's streams through the push delivery; a cluster node wraps
      // it. The node joins before any request is answered: it learns the others' rooms,
      // users and bans first. A node that cannot join does not start.
      auto pushDelivery = std::make_unique<CPushDelivery>(*Pushes());
      std::unique_ptr<CClusterNode> cluster;
      if (ClusterConfigured()) {
        cluster = std::make_unique<CClusterNode>(*pushDelivery);
        if (!cluster->Join()) {
          cluster.reset();
          server.reset();
          pushDelivery.reset();
          FreeGlobals();
          status = 1;
          break;
        }
        SetClusterPort(cluster.get());
        // Without an agent here, reset records go to the agents of the cluster.
        if (!LocalAgentWanted()) SetRecordTransport(cluster.get());
      }
      SetDeliveryPort(cluster ? &cluster->Delivery() : static_cast<CDelivery*>(pushDelivery.get()));
      failed = !server->run();
      SetDeliveryPort(nullptr);
      SetClusterPort(nullptr);
      if (cluster && !LocalAgentWanted()) SetRecordTransport(nullptr);
      if (cluster) cluster->Leave();
      cluster.reset();
      server.reset();
      pushDelivery.reset();
      // run has ended every thread of the cycle, also when it failed.
      FreeGlobals();
      if (!failed) ConsoleLine("Loop of while\n");
    } catch (const std::exception&) {
      SetDeliveryPort(nullptr);
      SetClusterPort(nullptr);
      ConsoleLine("catch in main\n");
      failed = true;
    }
    if (failed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      ConsoleLine("Loop of while\n");
    }
  }
  return status;
}
