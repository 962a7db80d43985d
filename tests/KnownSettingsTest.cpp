// The table of known settings against the code that reads settings, and the findings
// of a settings text against the table.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "host/KnownSettings.h"
#include "support/TestServer.h"

namespace {

struct Read {
  std::string where;  // file:offset, for the failure message
  std::string section;
  std::string key;
};

// "file:line" of the offset at in text.
std::string Where(const std::string& file, const std::string& text, long at) {
  return file + ":" + std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n'));
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The arguments of the call whose '(' is at open, split at top-level commas.
std::vector<std::string> CallArguments(const std::string& text, size_t open) {
  std::vector<std::string> args(1);
  int depth = 0;
  bool quoted = false;
  for (size_t i = open + 1; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
      args.back() += c;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  for (auto& a : args) {
    a.erase(0, a.find_first_not_of(" \t\n"));
    a.erase(a.find_last_not_of(" \t\n") + 1);
  }
  return args;
}

bool IsLiteral(const std::string& arg) {
  return arg.size() >= 2 && arg.front() == '"' && arg.back() == '"';
}
bool IsIdentifier(const std::string& arg) {
  return std::regex_match(arg, std::regex("[A-Za-z_]\\w*"));
}

// Follows the variable name of a read to the literal keys it takes: the brace list of
// a "for (const char* name : {...})" loop shortly before at, or the literal (or looped)
// argument that every call of the enclosing function or lambda passes in its place.
// Adds "" to keys where it cannot follow.
void Follow(const std::string& text, size_t at, const std::string& name, int depth,
            std::vector<std::string>& keys) {
  std::regex loop("for\\s*\\(\\s*const\\s+char\\s*\\*\\s*" + name + "\\s*:\\s*\\{([^}]*)\\}");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), loop); it != std::sregex_iterator();
       ++it) {
    size_t pos = static_cast<size_t>(it->position());
    if (pos < at && at - pos < 400) {
      std::string list = (*it)[1];
      std::regex lit("\"([^\"]*)\"");
      for (auto l = std::sregex_iterator(list.begin(), list.end(), lit);
           l != std::sregex_iterator(); ++l)
        keys.push_back((*l)[1]);
      return;
    }
  }
  // The nearest function or lambda before the read that takes "const char* name".
  std::regex header("(\\w+)\\s*(=\\s*\\[[^\\]]*\\]\\s*)?\\(([^()]*\\bconst\\s+char\\s*\\*\\s*" +
                    name + "\\b[^()]*)\\)");
  std::string wrapper;
  int index = -1;
  size_t headerAt = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), header);
       it != std::sregex_iterator(); ++it) {
    size_t pos = static_cast<size_t>(it->position());
    if (pos >= at) break;
    wrapper = (*it)[1];
    headerAt = pos;
    std::vector<std::string> params = CallArguments("(" + std::string((*it)[3]) + ")", 0);
    index = -1;
    for (size_t i = 0; i < params.size(); ++i)
      if (std::regex_search(params[i], std::regex("\\b" + name + "$"))) index = static_cast<int>(i);
  }
  if (wrapper.empty() || index < 0 || depth > 2) {
    keys.push_back("");
    return;
  }
  bool called = false;
  std::regex call("\\b" + wrapper + "\\s*\\(");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator();
       ++it) {
    size_t pos = static_cast<size_t>(it->position());
    if (pos == headerAt) continue;  // the definition
    std::vector<std::string> args = CallArguments(text, pos + it->length() - 1);
    if (static_cast<int>(args.size()) <= index) continue;
    const std::string& arg = args[static_cast<size_t>(index)];
    called = true;
    if (IsLiteral(arg))
      keys.push_back(arg.substr(1, arg.size() - 2));
    else if (IsIdentifier(arg))
      Follow(text, pos, arg, depth + 1, keys);
    else
      keys.push_back("");
  }
  if (!called) keys.push_back("");
}

// Every [section] key that the server's sources read through a *Setting* call (and
// -check's CheckNumber and Named), literal or followed to its literals.
std::vector<Read> ReadsInSources() {
  std::vector<Read> reads;
  const std::regex literal(
      "\\b(?:\\w*Setting\\w*|CheckNumber|Named)\\s*\\(\\s*(?:f\\s*,\\s*)?\"([^\"]+)\"\\s*,\\s*\"([^"
      "\"]+)"
      "\"");
  const std::regex variable(
      "\\b\\w*Setting\\w*\\s*\\(\\s*\"([^\"]+)\"\\s*,\\s*([A-Za-z_]\\w*)(\\s*[.:]+\\s*\\w+)?");
  for (const char* layer : {"accounts", "agent", "chat", "cluster", "commands", "foundation",
                            "frontend", "host", "pages", "push"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::string(ZENTAK_SOURCE_DIR) + "/" + layer)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || (!path.ends_with(".cpp") && !path.ends_with(".h"))) continue;
      // The findings judge the file by the table itself.
      if (path.ends_with("host/KnownSettings.cpp")) continue;
      const std::string text = Slurp(entry.path());
      const std::string file = path.substr(std::string(ZENTAK_SOURCE_DIR).size() + 1);
      for (auto it = std::sregex_iterator(text.begin(), text.end(), literal);
           it != std::sregex_iterator(); ++it)
        reads.push_back({Where(file, text, it->position()), (*it)[1], (*it)[2]});
      for (auto it = std::sregex_iterator(text.begin(), text.end(), variable);
           it != std::sregex_iterator(); ++it) {
        const std::string section = (*it)[1];
        const std::string name = (*it)[2];
        const std::string member = (*it)[3];
        const std::string where = Where(file, text, it->position());
        if (section == "rooms") continue;  // its numbered keys are judged by rule
        // A wrapper called with a key ("LimitSetting("line_burst", 10)"): its own read
        // of a section is followed instead.
        bool knownSection = false;
        for (const KnownSetting& k : KnownSettings())
          knownSection = knownSection || strcasecmp(k.section, section.c_str()) == 0;
        if (!knownSection) continue;
        std::vector<std::string> keys;
        if (name == "std") {
          keys.push_back("");
        } else if (!member.empty() && member.find('.') != std::string::npos &&
                   member.find("c_str") == std::string::npos) {
          // A field of a table row: the keys are the rows' first texts.
          std::regex row("\\{\\s*\"([A-Za-z_]+)\"\\s*,");
          for (auto r = std::sregex_iterator(text.begin(), text.end(), row);
               r != std::sregex_iterator(); ++r)
            keys.push_back((*r)[1]);
        } else {
          Follow(text, static_cast<size_t>(it->position()), name, 0, keys);
        }
        if (keys.empty()) keys.push_back("");
        for (const std::string& key : keys) reads.push_back({where, section, key});
      }
    }
  }
  return reads;
}

}  // namespace

TEST(KnownSettings, EverySettingTheSourcesReadIsInTheTable) {
  std::vector<Read> reads = ReadsInSources();
  std::set<std::pair<std::string, std::string>> seen;
  for (const Read& r : reads) {
    EXPECT_FALSE(r.key.empty()) << r.where << ": a read of [" << r.section
                                << "] whose key this test cannot follow to a literal: pass the "
                                   "key as a literal, or through a wrapper called with literals";
    if (r.key.empty()) continue;
    EXPECT_TRUE(IsKnownSetting(r.section, r.key))
        << r.where << ": [" << r.section << "] " << r.key
        << " is read but missing from host/KnownSettings.cpp";
    std::string s = r.section, k = r.key;
    for (std::string* t : {&s, &k})
      for (char& c : *t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    seen.insert({s, k});
  }
  // The scan itself works: literal reads, reads through a wrapper function, a lambda,
  // a loop over a list and a table's rows are all found.
  for (std::pair<std::string, std::string> expected :
       {std::pair<std::string, std::string>{"network", "http_port"},
        {"limits", "line_burst"},
        {"accounts", "check_queue"},
        {"general", "sessions_per_address"},
        {"log", "access"},
        {"network", "admin_address"},
        {"text", "msg_command_join"}})
    EXPECT_TRUE(seen.count(expected)) << expected.first << " " << expected.second;
}

TEST(KnownSettings, FindingsNameTheLineAndTheNearestKnownName) {
  struct Case {
    std::string ini;
    std::vector<std::string> findings;
  } cases[] = {
      {TestServer::BaseIni() + "[network]\nhttp_port = 1\n[Accounts]\nCheck-Threads = 2\n", {}},
      {"[netwrok]\nhtp_port = 8080\n",
       {"line 1: [netwrok]: no such section; its settings are ignored; did you mean [network]?",
        "line 2: [netwrok] htp_port: no such setting; ignored; did you mean [network] http_port?"}},
      {"[general]\nhttp_port = 8080\nmanagername = a\nmanager = b\n",
       {"line 2: [general] http_port: no such setting; ignored; did you mean [network] http_port?",
        "line 4: [general] manager: no such setting; ignored"}},
      {"[zzz]\n", {"line 1: [zzz]: no such section; its settings are ignored"}},
      {"usefile = 1\n[general]\n", {"line 1: usefile: before any section; ignored"}},
      {"[rooms]\n1 = a\n2 = b\n5 = d\n01 = e\nhistory_line = 3\n3 = \"\"\n",
       {"line 4: [rooms] 5: never read; rooms are read from 1 up to the first number without a "
        "room (3)",
        "line 5: [rooms] 01: never read; rooms are read from 1 up to the first number without a "
        "room (3)",
        "line 6: [rooms] history_line: no such setting; ignored; did you mean [rooms] "
        "history_lines?"}},
      {"[text]\nMSG_COMMAND_JOIN = join\nMSG_COMMAND_ME = ME\nMSG_COMMAND_JOIN = JO IN\n",
       {"line 4: [text] MSG_COMMAND_JOIN: \"JO IN\" never matches: typed command words are "
        "compared in capitals, one word without blanks"}},
      // UTF-8 text, a lone high byte, and a line cut by the end of the file.
      {"[general]\nname = \xe7\xa4\xba\xe4\xbe\x8b\nfgcolor = \x80\n; \xb4\xf3\xbc\xd2\nbg = \xb4",
       {"line 5: [general] bg: no such setting; ignored",
        "line 2: not GB2312 text (a UTF-8 file?); its Chinese text shows garbled: convert the "
        "file with iconv -f UTF-8 -t GB2312",
        "line 3: not GB2312 text (a UTF-8 file?); its Chinese text shows garbled: convert the "
        "file with iconv -f UTF-8 -t GB2312",
        "line 5: not GB2312 text (a UTF-8 file?); its Chinese text shows garbled: convert the "
        "file with iconv -f UTF-8 -t GB2312"}},
      // Control bytes of a name are not copied to the console.
      {"[a\x1b[2Jb]\n", {"line 1: [a?[2jb]: no such section; its settings are ignored"}},
  };
  for (const Case& c : cases) {
    LoadSettingsFromText(c.ini);
    EXPECT_EQ(SettingsNameFindings(), c.findings) << c.ini;
  }
  FreeSettings();
}

TEST(KnownSettings, AHostileFileGetsABoundedListOfFindings) {
  std::string ini = "[general]\n";
  for (int i = 0; i < 5000; ++i) ini += "k" + std::to_string(i) + std::string(200, 'x') + " = 1\n";
  LoadSettingsFromText(ini);
  std::vector<std::string> findings = SettingsNameFindings();
  ASSERT_EQ(findings.size(), static_cast<size_t>(kMaxFindings));
  EXPECT_EQ(findings.back(),
            std::to_string(5000 - kMaxFindings + 1) + " more findings of the same kinds");
  FreeSettings();
}
