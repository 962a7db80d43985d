// The in-process tests step connections through their responses as the server does: the
// front end hands each request to the pages' handler, which the start-up loop installs
// in the server and this does for the test binary.
#include "frontend/ClientConnection.h"

namespace {
const bool kInstalled = [] {
  CClientConnection::SetRequestHandler(&CClientConnection::ServeRequest);
  return true;
}();
}  // namespace
