// The sections and keys that the server reads, and what the loaded settings file holds
// beyond them: names it does not know, entries it never reads, bytes that are not GB2312.
#pragma once

#include <string>
#include <vector>

// One setting the server reads, spelt as the sample settings spell it.
struct KnownSetting {
  const char* section;
  const char* key;
};

// Every [section] key that some part of the server reads. [rooms] also holds the rooms
// themselves, numbered keys 1, 2, ... that no table can list: they are judged by rule.
const std::vector<KnownSetting>& KnownSettings();

// True when the server reads [section] key (names compared as the settings table
// compares them: any case, '-' as '_'); a [rooms] number counts as known.
bool IsKnownSetting(const std::string& section, const std::string& key);

// The optimal-string-alignment distance of a and b (an insertion, a deletion, a change
// or a swap of two neighbours is one step), for the nearest known name.
int EditDistance(const std::string& a, const std::string& b);

// The findings of the loaded settings (SettingsOutline, SettingsText) against the
// table, one text a finding, without "warning: ", each naming its line: a section or
// key the server does not know (with the nearest known name when one is close), a
// [rooms] number that is never read, a [text] command word that never matches, a line
// that is not GB2312. At most kMaxFindings lines, the last one saying how many more.
// REQUIRES: the settings loaded; reads them only.
std::vector<std::string> SettingsNameFindings();
constexpr int kMaxFindings = 50;

// [general] strict_settings: 1 makes a start with any error or warning of the settings
// end with exit status 1; off when missing.
bool StrictSettings();
