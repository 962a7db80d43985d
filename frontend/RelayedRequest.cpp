/*
 * Rewrites a parsed request as HTTP/1.0 text, adds a header that proves which node sent it, and
 * leaves the text and the peer's address in the response for relaying.
 */
#include "frontend/RelayedRequest.h"

#include <ctime>

#include "frontend/FrontendSettings.h"
#include "frontend/HttpRequest.h"
#include "frontend/HttpResponse.h"
#include "frontend/PeerRelay.h"

bool RelayToPeer(const CHttpRequest& request, CHttpResponse& response, const std::string& address) {
  if (request.fromPeer || address.empty()) return false;
  const std::string secret = FrontendSettings()->clusterSecret;
  const bool post = request.post;
  const char* path = request.path.c_str();
  const char* parameters = request.parameters.c_str();
  std::string proof =
      PeerHeaderValue(secret, time(nullptr), request.clientAddress, post, path, parameters);
  std::string head = std::string(post ? "POST " : "GET ") + path;
  if (!post && *parameters != '\0') head += std::string("?") + parameters;
  head += std::string(" HTTP/1.0\r\n") + kPeerHeader + " " + proof + "\r\n";
  // GET parameters went into the request line above; a POST carries them as its body, so
  // Content-Length counts exactly those bytes.
  if (post)
    head += "Content-Length: " + std::to_string(request.parameters.size()) + "\r\n\r\n" +
            request.parameters;
  else
    head += "\r\n";
  response.RelayTo(address, std::move(head));
  return true;
}
