#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

/**
 * Leaves in PATH only the entries that name a directory from the root. An empty entry, "." or a relative one
 * would have the programs we start and those they start (gpg, gpgconf, wl-copy) found in whatever directory we
 * were started in: a download there named gpg would be run with the user's keys. With no entry left PATH is the
 * system's default (a shell without PATH would look in the current directory). Plain C++, so that every program of
 * ours can call it first thing.
 */
inline void keepAbsoluteSearchPath()
{
    const char* value = std::getenv("PATH");
    if (!value)
        return;
    const std::string_view path(value);
    std::string kept;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string_view entry = path.substr(start, end - start);
        if (entry.starts_with('/')) {
            if (!kept.empty())
                kept += ':';
            kept += entry;
        }
        start = end + 1;
    }
    if (kept.empty())
        kept = "/usr/bin:/bin";
    if (kept != path)
        ::setenv("PATH", kept.c_str(), 1);
}
