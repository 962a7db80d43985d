// The in-process tests step connections through their responses as the server does: the
// HTTP layer hands each request to the handler that the pages register for its path,
// which the start-up loop does in the server and this does for the test binary.
#include "pages/PageRoutes.h"

namespace {
const bool kInstalled = [] {
  RegisterPageRoutes();
  return true;
}();
}  // namespace
