// How typed words show in a chat line: by the old cleaning (markup bytes replaced, so
// "5 < 6 & 7" arrives as "5 ( 6 - 7"), or as typed, escaped for the markup they stand
// in; and, when asked, with the http:// and https:// addresses in them made links that
// open in a new window. The line's markup then goes to the message frame as HTML text
// and, through the copy into the selfword frame, into a script string that escapes it
// again (push/PushFormat.h). Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

struct TypedRules {
  bool quotes = true;         // the old cleaning also replaces '\'' and '"'
  bool keepCharRefs = false;  // [text] keep_char_refs: numeric references stay
  bool keepTyped = false;     // [text] keep_typed: every byte shows as typed
  bool links = false;         // [text] links: web addresses become links
};

// typed as it stands in markup text and in a double-quoted attribute: '&', '<', '>', '"',
// '\'' and '\\' as character references (with keepCharRefs a numeric reference that
// CharRefLength accepts stays whole), bytes 0x05 and 0x06 as '-'. Every other byte,
// GB2312 text included, passes unchanged.
std::string EscapeTyped(std::string_view typed, bool keepCharRefs);

// The length of the web address at the start of text: "http://" or "https://" (in any
// case) and at least one more byte, up to the first blank, control byte, byte above
// 0x7E (GB2312 text written right after an address), quote, '<', '>' or '\\', without the
// '.', ',', ';', ':', '!', '?', ')' and ']' that end it (the sentence's punctuation).
// 0 when text does not begin with one.
size_t WebAddressLength(std::string_view text);

// typed as a line shows it under rules: each part cleaned by CleanTyped (chat/NameRules.h)
// or, with keepTyped, escaped by EscapeTyped; with links each web address becomes
// <a href="address" target="_blank" rel="noopener noreferrer">address</a>, the address
// treated as the rest of the text (so it cannot end the attribute). A '&' that ends
// escaped would be written "&amp;" in both places.
std::string ShownTyped(std::string_view typed, const TypedRules& rules);
