#include "pages/NotFound.h"

#include "foundation/Settings.h"
#include "pages/PageText.h"

std::string NotFoundAnswer() {
  std::string answer = "HTTP/1.0 404 Not Found\r\nContent-type: text/html; charset=gb2312\r\n";
  answer += pagetext::kNoCache;
  answer += "\r\n<html>\r\n<head>\r\n<meta charset=\"gb2312\">\r\n";
  answer += pagetext::kViewport;
  answer += std::string("<title>") + ChatName() + " - 找不到文件</title>\r\n";
  answer +=
      "<link rel=\"stylesheet\" href=\"/css.css\">\r\n</head>\r\n<body class=\"page\">\r\n"
      "<div class=\"box\">\r\n<h2>找不到文件</h2>\r\n这个地址上没有文件。<br>\r\n"
      "[<a href=\"/\" target=\"_top\">返回登录页</a>]\r\n</div>\r\n</body>\r\n</html>\r\n";
  return answer;
}
