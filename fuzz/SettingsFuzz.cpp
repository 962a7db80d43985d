// The settings reader on a hostile settings file (the input is the file's content).
//
// Checked: nothing reads past a line (the sanitizers); every section and key named in
// the file can be looked up, in any case, with the same result; a value never holds a
// line end or an end-of-file mark and never exceeds a line (255 bytes) when the
// references it holds expand to nothing longer than themselves.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Settings.h"

namespace {
void Require(bool condition, const char* what, const std::string& section, const std::string& key) {
  if (condition) return;
  std::fprintf(stderr, "settings: %s ([%s] %s)\n", what, section.c_str(), key.c_str());
  std::abort();
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // References expand from a known environment: one short variable.
  clearenv();
  setenv("ZENTAK_FUZZ", "v", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  LoadSettingsFromText(content);

  // Section and key names roughly as the file writes them, to look them up.
  std::vector<std::string> sections{"general", "path"};
  std::vector<std::string> keys{"nodeid", "current"};
  size_t start = 0;
  while (start < content.size() && sections.size() + keys.size() < 64) {
    size_t end = content.find('\n', start);
    std::string line =
        content.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? content.size() : end + 1;
    line = Trim(line);
    if (line.size() > 1 && line[0] == '[') {
      size_t close = line.find(']');
      if (close != std::string::npos) sections.push_back(line.substr(1, close - 1));
    } else if (size_t eq = line.find('='); eq != std::string::npos && eq > 0) {
      keys.push_back(Trim(line.substr(0, eq)));
    }
  }

  for (const std::string& section : sections) {
    for (const std::string& key : keys) {
      if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos) continue;
      std::string value = GetSetting(section.c_str(), key.c_str());
      Require(value == GetSetting(Upper(section).c_str(), Upper(key).c_str()),
              "the lookup depends on case", section, key);
      Require(value.find_first_of("\r\n\x1a") == std::string::npos, "a line end inside a value",
              section, key);
      Require(value.size() <= 255, "a value longer than a line", section, key);
      GetSettingInt(section.c_str(), key.c_str());
    }
  }
  return 0;
}
