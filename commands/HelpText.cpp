/*
 * Picks a help file for a topic, or the default one, and returns its contents after a line break.
 */
#include "commands/HelpText.h"

#include <cctype>

#include "foundation/Settings.h"
#include "foundation/TextBuffer.h"
#include "frontend/IncludeFile.h"

std::string HelpText(const std::string& topic) {
  std::string directory = GetSetting("help", "directory");
  std::string ext = GetSetting("help", "web_ext");
  std::string name;
  if (!topic.empty()) {
    std::string file;
    for (const char* p = topic.c_str(); *p; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      // The range test keeps locale rules from accepting high bytes as letters. "../Join" becomes
      // "___join".
      if (c < 0x80 && std::isalpha(c))
        file += static_cast<char>(std::tolower(c));
      else if (c < 0x80 && std::isdigit(c))
        file += static_cast<char>(c);
      else
        file += '_';
    }
    name = directory + file + ext;
    if (!IncludeFileExists(name.c_str())) name.clear();
  }
  // Reached with an empty name both for no topic and for a missing file.
  if (name.empty()) name = directory + GetSetting("help", "default") + ext;
  CTextBuffer text;
  text.Append("<BR>\r\n");
  IncludeFile(name.c_str(), text);
  return text.CStr();
}
