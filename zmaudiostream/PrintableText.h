#pragma once

#include <string>

namespace brindlewick {

// Text taken from a file (chunk tags, metadata, paths) made safe to show
// on a terminal, in a log or in a window: control characters (C0, DEL,
// C1) and bytes that are not valid UTF-8 are written as \xNN, one escape
// per byte; everything else is kept. The result is valid UTF-8 and
// escaping it again changes nothing.
std::string printableText(const std::string &text);

}
