#pragma once

#include <string>

namespace brindlewick {

enum class PathKind { Missing, Directory, Special, Regular };

// What a path names, following links. Readers refuse anything but a
// regular file before opening it: a FIFO would block the open, and a
// device such as /dev/zero would feed a parser bytes without end.
PathKind pathKind(const std::string &path);

}
