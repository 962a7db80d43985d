// CHttpRequest: one request as a route handler sees it, read whole by its connection.
#pragma once

#include <string>

#include "frontend/FormFields.h"

struct CHttpRequest {
  bool post = false;       // POST; otherwise GET
  std::string path;        // as received, without the query (at most 1023 bytes)
  std::string parameters;  // the query of a GET, the body of a POST (at most 1023 bytes)
  CFormFields fields;      // parameters decoded
  // The browser's address: the peer's, behind a trusted proxy the one its
  // X-Forwarded-For header names (ForwardedFor.h), or the one a cluster peer vouched for.
  std::string clientAddress;
  // Relayed here by a cluster peer that proved itself (PeerRelay.h): never relayed on.
  bool fromPeer = false;
};
