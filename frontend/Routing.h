// The route table of the HTTP layer: the layers above register a handler for each page
// path (AddRoute) and one for every other path (SetOtherRoute), before any worker
// runs; the connections then look the table up for every request. The HTTP layer
// itself names no page.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct CHttpRequest;
class CHttpResponse;

// Runs on the connection's worker thread; appends its answer to the response.
using HttpHandler = std::function<void(const CHttpRequest&, CHttpResponse&)>;

// The most routes: one metric slot each, and one for "other" (foundation/Metrics.h).
constexpr int kMaxRoutes = 19;

// Paths and their handlers. Written only while no worker runs; then read from any
// thread.
class CRouteTable {
 public:
  // Registers handler for requests whose path is exactly path. False, with nothing
  // registered, for an empty path, a path already registered or a full table.
  bool AddRoute(const char* path, HttpHandler handler);
  // The handler of every path that no route names.
  void SetOtherRoute(HttpHandler handler) { other_ = std::move(handler); }

  // The number of path's route (0 for the first one registered), Count() for a path
  // that no route names.
  int Lookup(const char* path) const;
  int Count() const { return static_cast<int>(routes_.size()); }
  // The path of route index; "other" for every index that names no route.
  const char* Name(int index) const;
  // Runs the handler of request's path, or the other handler; nothing when none is set.
  void Run(const CHttpRequest& request, CHttpResponse& response) const;

 private:
  struct CRoute {
    std::string path;
    HttpHandler handler;
  };
  std::vector<CRoute> routes_;
  HttpHandler other_;
};

// The table of the server's HTTP port. REQUIRES for its writers: no worker runs.
CRouteTable& HttpRoutes();
inline bool AddRoute(const char* path, HttpHandler handler) {
  return HttpRoutes().AddRoute(path, std::move(handler));
}
inline void SetOtherRoute(HttpHandler handler) { HttpRoutes().SetOtherRoute(std::move(handler)); }
// The port's table read: safe from any thread once the workers run.
inline int LookupRoute(const char* path) { return HttpRoutes().Lookup(path); }
inline const char* RouteName(int index) { return HttpRoutes().Name(index); }

// A request path as it is judged: "." and empty segments dropped, always one leading
// '/' (also for a path without one), a trailing '/' kept. Pure.
std::string NormalisedPath(const char* path);

// The site file that a request path names when no page handles it: the normalised path
// without its leading '/', at most 599 bytes; "logon.html" when the path, as received
// or normalised, has an empty rest, an upper-case form holding "USERS" or ".INI", "..",
// a rest holding ':' or starting with '/' or '\\', or a rest whose first segment is
// "log" in any case (the chat logs live there). Pure; safe from any thread.
std::string RequestedFileName(const char* path);
