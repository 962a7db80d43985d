// The settings table read from "zentakchatn2.ini", and the face and colour lists.
#pragma once

#include <string>
#include <vector>

// Finds fileName in the working directory, else along PATH, and loads it into the
// settings table (replacing any earlier table). A file found nowhere gives an empty
// table. Returns whether a file was read. Call before any thread reads settings.
bool LoadSettings(const char* fileName);

// Loads the table from text, as if it were the file's content (for tests and tools).
void LoadSettingsFromText(const std::string& content);

// Drops the table; every lookup then gives its default.
void FreeSettings();

// The value of [section] key, compared without regard to case; "" when missing.
// Never nullptr. Safe from any thread once loaded; valid until FreeSettings.
const char* GetSetting(const char* section, const char* key);

// The decimal number at the start of the value; 0 when missing or not a number.
int GetSettingInt(const char* section, const char* key);

// One line of the loaded text that opens a section (key "") or names a key, in file
// order: its line number (from 1, counting LF), the section and the key as the table
// compares them (small letters, '-' as '_'). A key before any section has section "".
struct SettingsLine {
  int line = 0;
  std::string section;
  std::string key;
};

// The outline and the whole text of the last load (empty after FreeSettings). For the
// checks of the file's names and bytes; lookups never need them.
const std::vector<SettingsLine>& SettingsOutline();
const std::string& SettingsText();

// Fills the face list and the colour list from [path] current "/faces.txt" and
// "/colors.txt", printing a console line for each missing file.
void LoadLists();

// The face list and colour list texts (at most 2047 bytes each).
const std::string& FaceList();
const std::string& ColorList();

// Path of the settings file that LoadSettings found, or "" when none.
const std::string& SettingsPath();

// The names of this service: the systemd unit's name, and the title that the service
// host and the pages print.
extern const char kServiceName[];  // "ZentakChatKyService2.0"
extern const char kDisplayName[];  // "Zentak Chat Service 2.0"

// The chat name that page titles show: [general] name as RememberChatName read it
// ("" before that and after ForgetChatName). Set at start-up, before threads run.
const char* ChatName();
void RememberChatName();
void ForgetChatName();
