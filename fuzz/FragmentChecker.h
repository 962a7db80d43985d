// A checker of pushed fragments: is the markup the server's own, whatever the values
// put into it held?
#pragma once

#include <string>

// Reads html as a browser reads a GB2312 page (decoded as GBK, then tokenized: tags,
// quoted and bare attribute values, character references, script elements) and checks
// that
//   - every tag and every attribute quote closes, and every script element ends with
//     its own end tag;
//   - only the tags and attributes that fragments are made of appear;
//   - each script and each javascript: link is one of the server's statements, with
//     every string literal closed on its line (no value adds code or ends a string);
//   - the text that a script writes into the selfword frame (document.write) obeys the
//     same rules, as the markup it becomes there.
// Returns "" when all of this holds, else what broke and where. Pure.
std::string CheckFragment(const std::string& html);
