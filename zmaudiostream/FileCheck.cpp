/*
 * Classifies a path with a single stat call; any failure of that call counts as Missing.
 */
#include "FileCheck.h"

#include <sys/stat.h>

namespace brindlewick {

PathKind pathKind(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    if (!S_ISREG(st.st_mode)) return PathKind::Special;
    return PathKind::Regular;
}

}
