// The form-field decoder on hostile parameters. Input: a byte n, then n mod 64 bytes of
// path, then the parameters text (each cut at its first zero byte, as a request field is).
//
// Checked: nothing is read past a part or a field (the sanitizers); every lookup gives a
// terminated text of at most 1023 bytes without a CR; and a field whose part holds no
// '%' and no '+' reads back as the bytes after its first '=' (CR bytes dropped), from the
// first part of that name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/FormFields.h"

namespace {
void Require(bool condition, const char* what, const std::string& name) {
  if (condition) return;
  std::fprintf(stderr, "form fields: %s (field \"%s\")\n", what, name.c_str());
  std::abort();
}

std::string WithoutCr(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t pathLength = data[0] % 64;
  if (size < 1 + pathLength) return 0;
  std::string pathBytes(reinterpret_cast<const char*>(data + 1), pathLength);
  std::string parametersBytes(reinterpret_cast<const char*>(data + 1 + pathLength),
                              size - 1 - pathLength);
  std::string path = pathBytes.c_str();
  std::string parameters = parametersBytes.c_str();

  CFormFields fields;
  fields.Parse(path.c_str(), parameters.c_str());
  Require(std::string(fields.GetPath()) == path.substr(0, 1023), "path copy", "");

  // The parts as the server cuts them: within the first 1023 bytes, one leading '&'
  // skipped, then at every '&' and ';'.
  std::string text = parameters.substr(0, 1023);
  if (!text.empty() && text[0] == '&') text.erase(0, 1);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t cut = text.find_first_of("&;", start);
    parts.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }

  std::vector<std::string> seen;
  for (const std::string& part : parts) {
    size_t eq = part.find('=');
    std::string rawName = part.substr(0, eq);
    const char* value = fields.GetField(rawName.c_str());
    Require(value != nullptr, "absent value", rawName);
    size_t length = strnlen(value, 1024);
    Require(length <= 1023, "value longer than the parameters", rawName);
    Require(std::memchr(value, '\r', length) == nullptr, "CR in a value", rawName);

    bool plain = part.find_first_of("%+") == std::string::npos;
    bool first = true;
    for (const std::string& s : seen) first = first && s != rawName;
    seen.push_back(rawName);
    // The decoded name of an earlier part with escapes might equal this one; only the
    // parts before it that are plain too are known to differ.
    bool earlierEscaped = false;
    for (const std::string& p : parts) {
      if (&p == &part) break;
      earlierEscaped = earlierEscaped || p.find_first_of("%+\r") != std::string::npos;
    }
    if (!plain || !first || earlierEscaped || rawName.empty() ||
        rawName.find('\r') != std::string::npos)
      continue;
    std::string expected = eq == std::string::npos ? "" : WithoutCr(part.substr(eq + 1));
    Require(std::string(value) == expected, "value differs from its part", rawName);
  }
  return 0;
}
