// Pieces of the pushed fragments that are worth calling on their own (tests, fuzzing).
#pragma once

#include <string>
#include <string_view>

// bytes as they may stand between the single quotes of a script string inside a
// script element of a GB2312 page, and still read back as bytes when the script runs:
// '\\', '\'', '"', CR and LF are written with a backslash, other bytes below 0x20 and
// DEL as \xNN, and "</" and "<!" as "<\/" and "<\!", so neither the string nor the
// script element can end early. Whole GBK characters (two bytes, or four with digits
// second and fourth) pass unchanged; a lead byte that begins no whole character
// becomes '?', so it cannot join the next byte, a backslash above all, into a
// character. Pure; safe from any thread.
std::string ScriptStringText(std::string_view bytes);
