// The DOS names of host names: which host names are DOS names, and the alias of
// one that is not. Pure functions of the names; the host lookup is in
// dos/drives.cpp.
//
// A DOS name is 1 to 8 name characters, an optional point and 1 to 3 more; a name
// character is a letter, a digit or one of $ % ' - _ @ ~ ` ! ( ) { } ^ # &. A host
// name that is not one has an alias made from that name alone, so that it never
// changes when other names come or go:
//
//     BAKE~VPL      bakery_books_2024
//     BUDG~K4H.QV   Budget 2024.qv
//
// four name characters of the part before its last point (others dropped, + , ; =
// [ ] become _), upper case; "~"; three base-36 digits (0-9, A-Z) of the FNV-1a
// hash of the whole host name, taken modulo 36^3; and, when the part after the
// last point holds name characters, a point and the first three of them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dos {

/// TRUE for a character a DOS name may hold (either case of a letter). Never fails.
bool namechar(char c);

/// TRUE when `name` is a DOS name as it stands (either case). Never fails.
bool isdosname(const std::string& name);

/// The alias of host name `hostname` whose hash value lies `step` places beyond
/// its own (0: its own; a step past the last value wraps round to 000). Always a
/// DOS name, upper case. Never fails.
std::string namealias(const std::string& hostname, int step = 0);

/// A host name and the short name the host's file system keeps for it ("" where
/// it keeps none, as on POSIX).
struct HostName {
    std::string name;
    std::string shortname;
};

/// The DOS names (upper case) of the host names of one directory, each with the
/// host name it opens. A host name that is a DOS name answers to its upper-case
/// form; of names that differ only in case the all-upper-case one wins, else the
/// first in byte order, and the others have no DOS name. Every other host name
/// answers to the file system's own short name when it keeps one that is a DOS name
/// still free, else to its alias; where an alias is taken (by a DOS name, a short
/// name or the alias of a host name earlier in byte order), the next hash value is
/// tried. Never fails.
std::map<std::string, std::string> dosnames(const std::vector<HostName>& names);

}  // namespace dos
