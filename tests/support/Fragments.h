// Pieces of pushed fragments as tests expect them.
#pragma once

#include <string>

// An honest line as it stands inside the script string of its selfword copy: only its
// double quotes and its "</" need a backslash there.
inline std::string InScriptString(const std::string& line) {
  std::string quoted;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"' || (line[i] == '/' && i > 0 && line[i - 1] == '<')) quoted += '\\';
    quoted += line[i];
  }
  return quoted;
}
