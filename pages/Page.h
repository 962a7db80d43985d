// CPage: the request a page handler answers and the response it writes.
#pragma once

#include "foundation/TextBuffer.h"
#include "frontend/HttpRequest.h"
#include "frontend/HttpResponse.h"
#include "frontend/IncludeFile.h"

struct CPage {
  const CHttpRequest& request;
  CHttpResponse& response;

  CTextBuffer& Text() { return response.Text(); }
  // Where IncludeFile records a site image that the response sends in place of text.
  CImageFile* Image() { return &response.Image(); }
};
