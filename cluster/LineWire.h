// Chat lines on the cluster's bus: the four line kinds of cluster/Messages.h, chosen by
// the line's form, and the line that such a message gives back.
//   P1 (kPublic1) a room line shown as speech, P2 (kPublic2) a room box,
//   PT (kTagged) a line to one user or the managers whose names carry nodes,
//   PM (kPrivate) any other line to one user or the managers.
// mode is 1 for a line to one user and 2 for one to the managers. Each text field is
// written up to its first NUL byte, as the push delivery reads it.
#pragma once

#include <string>

#include "chat/Line.h"
#include "cluster/Messages.h"

// The message of line (kind first, without the envelope).
std::string LineMessage(const Line& line);

// The line of message, or false when it is no line message or its type is none that a
// line has. Input from the network: a text field stops at its first NUL byte.
bool LineFromMessage(const CMessage& message, Line& line);
