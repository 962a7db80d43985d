// The route table and the judging of request paths that name site files.
#include "frontend/Routing.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "frontend/HttpRequest.h"
#include "frontend/HttpResponse.h"

bool CRouteTable::AddRoute(const char* path, HttpHandler handler) {
  // Lookup gives Count() for an unknown path, so another result here means a duplicate; the first
  // registration stays.
  if (path == nullptr || *path == '\0' || Lookup(path) != Count() || Count() >= kMaxRoutes)
    return false;
  routes_.push_back({path, std::move(handler)});
  return true;
}

int CRouteTable::Lookup(const char* path) const {
  if (path == nullptr || *path == '\0') return Count();
  for (size_t i = 0; i < routes_.size(); ++i)
    if (routes_[i].path == path) return static_cast<int>(i);
  return Count();
}

const char* CRouteTable::Name(int index) const {
  return index >= 0 && index < Count() ? routes_[index].path.c_str() : "other";
}

void CRouteTable::Run(const CHttpRequest& request, CHttpResponse& response) const {
  int index = Lookup(request.path.c_str());
  // With 3 routes, an unrouted path gives index 3 and so other_; routes_ is not read past its end.
  const HttpHandler& handler = index < Count() ? routes_[index].handler : other_;
  if (handler) handler(request, response);
}

CRouteTable& HttpRoutes() {
  // Built on the first call, so a registration made during another file's static initialisation
  // finds the table ready.
  static CRouteTable table;
  return table;
}

std::string NormalisedPath(const char* path) {
  std::string out = "/";
  if (path == nullptr) return out;
  for (const char* p = path; *p != '\0';) {
    size_t length = std::strcspn(p, "/");
    // Dropping empty and "." segments turns "a//./b" into "/a/b"; ".." is kept here, and
    // RefusedPath looks for it.
    if (length > 0 && !(length == 1 && *p == '.')) {
      if (out.size() > 1) out += '/';
      out.append(p, length);
    }
    p += length;
    if (*p == '/') ++p;
  }
  size_t length = std::strlen(path);
  // Needs a segment before it: "/a/" keeps its trailing slash, while "/./" stays "/".
  if (out.size() > 1 && length > 0 && path[length - 1] == '/') out += '/';
  return out;
}

namespace {
// The refusals of the routing for a path: see RequestedFileName.
bool RefusedPath(const char* path) {
  // Just one '/' is skipped, so "//x" leaves "/x" and is refused as received, although it
  // normalises to "/x".
  const char* rest = path[0] == '/' ? path + 1 : path;
  std::string upper(path);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The length check confines the rule to a whole segment: "/Log/a" is refused, "/logon.html" (10
  // bytes) is not.
  size_t segment = std::strcspn(rest, "/");
  return *rest == '\0' || upper.find("USERS") != std::string::npos ||
         upper.find(".INI") != std::string::npos || std::strstr(path, "..") != nullptr ||
         std::strchr(rest, ':') != nullptr || rest[0] == '/' || rest[0] == '\\' ||
         (segment == 3 && strncasecmp(rest, "log", 3) == 0);
}
}  // namespace

std::string RequestedFileName(const char* path) {
  if (path == nullptr) path = "";
  // Judged as received and as normalised, so that no other spelling of a refused path
  // passes; the normalised name is the one served.
  std::string normal = NormalisedPath(path);
  if (RefusedPath(path) || RefusedPath(normal.c_str())) return "logon.html";
  return normal.substr(1, 599);
}
