// The chat window on a narrow screen. The sample logon page sends the screen's width
// (the form field "screen_width"); with [rooms] phone_layout a width below that many
// CSS pixels gets a frameset of rows (messages above, the input form below at full
// width, the user list behind a button) and an input form that wraps its controls.
// Without the setting, or without a width, every window keeps the frameset of columns.
#pragma once

class CUserSession;

// The width that a logon form field gives: its leading decimal digits, 0 when it has
// none or they pass 100000 (no screen is that wide: a hostile value is ignored).
int ScreenWidthField(const char* field);

// True when [rooms] phone_layout is above 0 and user logged on from a screen narrower
// than it.
bool WantsPhoneLayout(const CUserSession& user);

// The row of the input form in the phone frameset, in pixels.
inline constexpr int kPhoneFormHeight = 132;
