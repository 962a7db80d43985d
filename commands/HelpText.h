// The help files that the help command shows in the speaker's stream.
#pragma once

#include <string>

// "<BR>\r\n" and the help file of topic: [help] directory + the topic (ASCII letters
// lower-cased, digits kept, every other byte '_') + [help] web_ext, or the [help]
// default file when the topic is empty or names no file. So a typed topic never leaves
// the help directory.
std::string HelpText(const std::string& topic);
