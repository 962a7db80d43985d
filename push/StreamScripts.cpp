#include "push/StreamScripts.h"

std::string TopWindowScript(const char* page) {
  return std::string("<script language=\"javascript\">if(top!=self)top.location.replace('/") +
         page + "');</script>\r\n";
}
