// Drives, directories and names, the same on every host; the host's file system
// is reached through dos/hostfs.h.
//
// Sixteen drive letters A: to P:. Each mapped drive has a host root directory and a
// current directory kept here as two parallel lists of parts: the DOS names (upper
// case) and the host names they were found under. The process's own working
// directory never changes. A DOS name reaches a host name through the DOS names of
// the directory's host names (dos/dosname.h): a case-insensitive match among the
// host names that are DOS names themselves, the all-upper-case one winning, else
// the first in byte order; every other host name answers to its alias.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/dosname.h"
#include "dos/fcbname.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

constexpr int MAXDRIVES = 16;
constexpr std::size_t MAXPATHTEXT = 67;  // drive, colon, backslash and path

/// One drive letter: its host root ("" when not mapped), whether the root is
/// there, and its current directory as DOS parts and host parts.
struct Drive {
    std::string root;
    bool present = false;
    std::vector<std::string> dosparts;
    std::vector<std::string> hostparts;
};

Drive drives[MAXDRIVES];
int drivecount = 3;
int curdrive = 2;  // C:

/// A directory reached on a drive: its parts, as a drive's current directory holds them.
struct Place {
    int drive = 0;
    std::vector<std::string> dosparts;
    std::vector<std::string> hostparts;
};

/// What a host directory holds under one DOS name.
struct Entry {
    std::string dosname;
    std::string hostname;
    bool isdir = false;
    bool isfile = false;
    bool broken = false;  // the name exists but leads nowhere (a dangling link)
    long size = 0;
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperof(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = upper(c);
    return r;
}

/// Whether a pattern part is made of name characters and wildcards only.
bool ispattern(const std::string& s) {
    std::size_t dot = s.find('.');
    if (s.empty() || (dot != std::string::npos && s.find('.', dot + 1) != std::string::npos)) return false;
    for (char c : s) if (c != '.' && c != '?' && c != '*' && !namechar(c)) return false;
    return true;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string r;
    for (std::size_t k = 0; k < parts.size(); ++k) r += (k ? sep : "") + parts[k];
    return r;
}

std::string hostdirof(const Place& p) {
    std::string dir = drives[p.drive].root;
    for (const std::string& h : p.hostparts) dir += (dir.empty() || dir.back() != '/' ? "/" : "") + h;
    return dir;
}

std::string hostfile(const std::string& dir, const std::string& name) {
    return dir + (dir.back() == '/' ? "" : "/") + name;
}

/// Whether a host directory can be read and entered.
bool usable(const std::string& dir) { return hostusable(dir); }

/// The DOS names of a host directory, each with the host name it opens. FALSE
/// when the directory cannot be read.
bool listdir(const std::string& dir, std::map<std::string, std::string>& out) {
    std::vector<HostName> all;
    if (!hostlist(dir, all)) return false;
    out = dosnames(all);
    return true;
}

Entry describe(const std::string& dir, const std::string& dosname, const std::string& hostname) {
    Entry e;
    e.dosname = dosname;
    e.hostname = hostname;
    std::string path = dir + (dir.back() == '/' ? "" : "/") + hostname;
    HostEntry st;
    if (!hoststat(path, st)) {
        e.broken = true;
        return e;
    }
    e.isdir = st.isdir;
    e.isfile = st.isfile;
    e.size = st.size;
    return e;
}

/// Looks up one DOS name in a host directory. FALSE when nothing answers to it.
bool lookup(const std::string& dir, const std::string& dosname, Entry& out) {
    // Where names are exact, the all-upper-case host name wins the match whenever
    // it is there: one look at it answers without listing the directory.
    if (hostexactnames()) {
        const std::string upper = upperof(dosname);
        if (isdosname(upper)) {
            Entry e = describe(dir, upper, upper);
            if (!e.broken) {
                out = e;
                return true;
            }
        }
    }
    // A name that leads nowhere is looked for once more: one that another program
    // renamed or deleted between the listing and the look at it is simply not
    // there (a name being saved under by another run, say), while a dangling link
    // is listed again and stays broken.
    for (int look = 0; look < 2; ++look) {
        std::map<std::string, std::string> names;
        if (!listdir(dir, names)) return false;
        auto it = names.find(upperof(dosname));
        if (it == names.end()) return false;
        out = describe(dir, it->first, it->second);
        if (!out.broken) return true;
    }
    return true;
}

/// The drive index of a path's "X:" prefix (removed from `rest`), or the current
/// drive. -1 for a letter that is not a drive of the system.
int splitdrive(const std::string& path, std::string& rest) {
    if (path.size() >= 2 && path[1] == ':') {
        rest = path.substr(2);
        char c = upper(path[0]);
        int d = c - 'A';
        return (c >= 'A' && c <= 'Z' && d < drivecount) ? d : -1;
    }
    rest = path;
    return curdrive;
}

/// Walks a DOS directory path (without drive) from the drive's root or current
/// directory. Returns 0 and the place, or ERR_PATH_NOT_FOUND.
int walk(int drive, const std::string& path, Place& out) {
    const Drive& dv = drives[drive];
    if (dv.root.empty() || !dv.present) return ERR_PATH_NOT_FOUND;
    out.drive = drive;
    out.dosparts.clear();
    out.hostparts.clear();
    std::size_t pos = 0;
    if (!path.empty() && path[0] == '\\') {
        pos = 1;
    } else {
        out.dosparts = dv.dosparts;
        out.hostparts = dv.hostparts;
    }
    std::vector<std::string> parts;
    while (pos <= path.size()) {
        std::size_t next = path.find('\\', pos);
        if (next == std::string::npos) next = path.size();
        parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing backslash
    for (const std::string& part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            if (!out.dosparts.empty()) {
                out.dosparts.pop_back();
                out.hostparts.pop_back();
            }
            continue;
        }
        if (!isdosname(part)) return ERR_PATH_NOT_FOUND;
        std::string here = hostdirof(out);
        if (!usable(here)) return ERR_PATH_NOT_FOUND;
        Entry e;
        if (!lookup(here, part, e) || !e.isdir) return ERR_PATH_NOT_FOUND;
        out.dosparts.push_back(upperof(part));
        out.hostparts.push_back(e.hostname);
    }
    if (3 + join(out.dosparts, "\\").size() > MAXPATHTEXT) return ERR_PATH_NOT_FOUND;
    if (!usable(hostdirof(out))) return ERR_PATH_NOT_FOUND;
    return 0;
}

/// Splits a DOS file name into the place of its directory and its last part.
/// Returns 0, ERR_INVALID_DRIVE or ERR_PATH_NOT_FOUND.
int placeof(const std::string& dosname, Place& where, std::string& name) {
    std::string rest;
    int drive = splitdrive(dosname, rest);
    if (drive < 0) return ERR_INVALID_DRIVE;
    std::size_t slash = rest.rfind('\\');
    std::string dir = slash == std::string::npos ? "" : rest.substr(0, slash == 0 ? 1 : slash);
    name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    if (dosname.size() > MAXPATHTEXT + 13) return ERR_PATH_NOT_FOUND;
    return walk(drive, dir, where);
}

/// The DOS name of the host directory `part` of `dir`, worked out from the name
/// alone: the name itself in upper case, else the file system's own short name
/// where it keeps one, else its alias.
std::string partname(const std::string& dir, const std::string& part) {
    if (isdosname(part)) return upperof(part);
    std::string shortname = upperof(hostshortname(hostfile(dir, part)));
    return isdosname(shortname) ? shortname : namealias(part);
}

/// The start directory written the DOS way below its drive's root (`rest`: the
/// path below `root`): each part's DOS name, which must lead back to that very
/// part. FALSE when a part has none (a DOS name hidden by a host name that differs
/// only in case) or the whole is too long.
bool dosway(const std::string& root, const std::string& rest, std::vector<std::string>& dosparts,
            std::vector<std::string>& hostparts) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        std::size_t next = rest.find('/', pos);
        if (next == std::string::npos) next = rest.size();
        if (next > pos) parts.push_back(rest.substr(pos, next - pos));
        pos = next + 1;
    }
    std::string dir = root;
    for (const std::string& part : parts) {
        std::string dospart = partname(dir, part);
        Entry e;
        if (!lookup(dir, dospart, e) || e.hostname != part) {
            // Another host name answers to it: one differing only in case wins a
            // DOS name, and an alias taken by a name earlier in byte order gives
            // this one the next hash value, which only the listing tells.
            std::map<std::string, std::string> names;
            if (isdosname(part) || !listdir(dir, names)) return false;
            auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.second == part; });
            if (it == names.end()) return false;
            dospart = it->first;
            e = describe(dir, it->first, part);
        }
        if (!e.isdir) return false;
        dir = hostfile(dir, part);
        dosparts.push_back(dospart);
        hostparts.push_back(part);
    }
    return 3 + join(dosparts, "\\").size() <= MAXPATHTEXT;
}

bool isdirectory(const std::string& path) {
    HostEntry st;
    return hoststat(path, st) && st.isdir;
}

/// Every regular file of the place whose FCB form matches the pattern form.
std::vector<Entry> matching(const Place& where, const std::string& pattern) {
    std::vector<Entry> found;
    std::string dir = hostdirof(where);
    std::map<std::string, std::string> names;
    if (!listdir(dir, names)) return found;
    for (const auto& [dosname, hostname] : names) {
        if (!fcbmatch(fcbform(dosname), pattern)) continue;
        Entry e = describe(dir, dosname, hostname);
        if (e.isfile) found.push_back(e);
    }
    return found;
}

}  // namespace

int mapdrives(const char* mapping) {
    for (Drive& d : drives) d = Drive{};
    drivecount = 3;
    curdrive = 2;

    // Every letter starts as the host's own drive of it (on POSIX only C:, the host
    // root); the start directory decides the current drive and its directory.
    for (int d = 0; d < MAXDRIVES; ++d) drives[d].root = hostdriveroot(d);
    std::string cwd = hoststartdir();

    // The mapping's entries, each checked, before anything is changed.
    bool given[MAXDRIVES] = {};
    std::vector<std::pair<int, std::string>> mapped;  // drive index and host path
    std::vector<std::string> entries;
    std::string text = mapping ? mapping : "";
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t next = text.find(';', pos);
        if (next == std::string::npos) next = text.size();
        if (next > pos) entries.push_back(text.substr(pos, next - pos));  // ";;" and a last ";" hold no entry
        pos = next + 1;
    }
    for (const std::string& entry : entries) {
        const char* fault = nullptr;
        std::size_t eq = entry.find('=');
        char letter = eq == 1 ? upper(entry[0]) : 0;
        if (eq == std::string::npos) {
            fault = "it has no \"=\"";
        } else if (eq != 1 || letter < 'A' || letter > 'Z') {
            fault = "one drive letter must stand before \"=\"";
        } else if (letter > 'P') {
            fault = "the drive letter lies beyond P";
        } else if (eq + 1 >= entry.size()) {
            fault = "the path is empty";
        } else if (given[letter - 'A']) {
            fault = "the drive letter is given twice";
        }
        if (fault) {
            std::fprintf(stderr, "glqv: GLQV_DRIVES entry \"%s\" is malformed: %s\n", entry.c_str(), fault);
            return 1;
        }
        given[letter - 'A'] = true;
        mapped.emplace_back(letter - 'A', entry.substr(eq + 1));
    }

    std::string below;
    int startdrive = cwd.empty() ? -1 : hostdriveof(cwd, below);
    std::vector<std::string> dosparts, hostparts;
    if (cwd.empty()) {
        // Nothing is known of the start: C: stays as the host gives it.
    } else if (startdrive == 2 && given[2]) {
        // The mapping gives C: a root of its own, and C: stays the current drive
        // either way: the start directory's DOS form would not be used.
    } else if (startdrive >= 0 && startdrive < MAXDRIVES && !drives[startdrive].root.empty() &&
               dosway(drives[startdrive].root, below, dosparts, hostparts)) {
        curdrive = startdrive;
        drives[startdrive].dosparts = dosparts;
        drives[startdrive].hostparts = hostparts;
    } else {
        // Not on a drive A: to P:, or no DOS form: C: is rooted at the start directory.
        drives[2] = Drive{};
        drives[2].root = cwd;
    }

    for (const auto& [d, path] : mapped) {
        drives[d] = Drive{};
        drives[d].root = hostabsolute(path, cwd);
        drivecount = std::max(drivecount, d + 1);
    }
    for (int d = 0; d < MAXDRIVES; ++d) {
        drives[d].present = !drives[d].root.empty() && isdirectory(drives[d].root);
        // A host drive that is there counts as one of the system's drives.
        if (drives[d].present) drivecount = std::max(drivecount, d + 1);
    }
    return 0;
}

int dosformof(const std::string& hostdir, std::string& out) {
    std::string path = hostdir.empty() ? std::string() : hostresolved(hostdir);
    if (path.empty() || !isdirectory(path)) return ERR_PATH_NOT_FOUND;
    std::string below;
    int drive = hostdriveof(path, below);
    std::vector<std::string> dosparts, hostparts;
    if (drive < 0 || drive >= MAXDRIVES || hostdriveroot(drive).empty() ||
        !dosway(hostdriveroot(drive), below, dosparts, hostparts))
        return ERR_INVALID_DRIVE;
    out = std::string(1, static_cast<char>('A' + drive)) + ":\\" + join(dosparts, "\\");
    return 0;
}

int diskreset() {
    for (Drive& d : drives) {
        bool now = !d.root.empty() && isdirectory(d.root);
        if (now && !d.present) {
            d.dosparts.clear();
            d.hostparts.clear();
        }
        d.present = now;
    }
    return 0;
}

int selectdisk(int index) {
    if (index >= 0 && index < drivecount) curdrive = index;
    return drivecount;
}

int currentdisk() { return curdrive; }

int changedir(const std::string& path) {
    if (path.size() > MAXPATHTEXT) return ERR_PATH_NOT_FOUND;
    std::string rest;
    int drive = splitdrive(path, rest);
    if (drive < 0) return ERR_PATH_NOT_FOUND;
    if (rest.empty()) return (drives[drive].present && !drives[drive].root.empty()) ? 0 : ERR_PATH_NOT_FOUND;
    Place p;
    int err = walk(drive, upperof(rest), p);
    if (err) return err;
    drives[drive].dosparts = p.dosparts;
    drives[drive].hostparts = p.hostparts;
    return 0;
}

int getcurdir(int drive, std::string& out) {
    int d = drive == 0 ? curdrive : drive - 1;
    if (d < 0 || d >= drivecount) return ERR_INVALID_DRIVE;
    out = join(drives[d].dosparts, "\\");
    return 0;
}

int deletefcb(const std::string& fcb) {
    if (fcb.size() < 12) return 0xFF;
    int code = static_cast<unsigned char>(fcb[0]);
    if (code > MAXDRIVES) return 0xFF;
    std::string drive = code == 0 ? std::string() : std::string(1, static_cast<char>('A' + code - 1)) + ":";
    std::string pattern = upperof(fcb.substr(1, 11));
    for (char ch : pattern)
        if (ch != ' ' && ch != '?' && !namechar(ch)) return 0xFF;
    Place where;
    std::string ignored;
    if (placeof(drive, where, ignored) != 0) return 0xFF;
    std::string dir = hostdirof(where);
    bool any = false;
    for (const Entry& e : matching(where, pattern))
        if (host.remove(hostfile(dir, e.hostname).c_str()) == 0) any = true;
    return any ? 0 : 0xFF;
}

int renamefile(const std::string& oldname, const std::string& newname) {
    Place where;
    std::string name;
    if (placeof(upperof(oldname), where, name) != 0 || !isdosname(name)) return ERR_FILE_NOT_FOUND;
    std::string rest;
    splitdrive(newname, rest);
    std::string newbare = upperof(rest.substr(rest.rfind('\\') == std::string::npos ? 0 : rest.rfind('\\') + 1));
    if (!isdosname(newbare)) return ERR_ACCESS_DENIED;
    std::string dir = hostdirof(where);
    Entry old;
    if (!lookup(dir, name, old) || !old.isfile) return ERR_FILE_NOT_FOUND;
    Entry clash;
    if (lookup(dir, newbare, clash)) {
        // The same file under another case of its name is no clash.
        if (clash.hostname != old.hostname) return ERR_ACCESS_DENIED;
    }
    if (host.rename(hostfile(dir, old.hostname).c_str(), hostfile(dir, newbare).c_str()) != 0) return ERR_ACCESS_DENIED;
    return 0;
}

int findfiles(const std::string& pattern, std::vector<FoundFile>& out) {
    out.clear();
    Place where;
    std::string name;
    int err = placeof(upperof(pattern), where, name);
    if (err == ERR_INVALID_DRIVE) return ERR_NO_MORE_FILES;
    if (err) return err;
    if (!ispattern(name)) return ERR_NO_MORE_FILES;
    std::string form = patternform(name);
    for (const Entry& e : matching(where, form)) out.push_back({e.dosname, e.size, !isdosname(e.hostname)});
    return out.empty() ? ERR_NO_MORE_FILES : 0;
}

int hostpath(const std::string& dosname, bool creating, std::string& out) {
    Place where;
    std::string name;
    int err = placeof(upperof(dosname), where, name);
    if (err) return err;
    if (!isdosname(name)) return ERR_FILE_NOT_FOUND;
    std::string dir = hostdirof(where);
    Entry e;
    if (lookup(dir, name, e)) {
        if (e.isfile) {
            out = hostfile(dir, e.hostname);
            return 0;
        }
        if (!creating) return ERR_FILE_NOT_FOUND;
        out = hostfile(dir, e.hostname);  // a directory, a device, a dangling link: named all the same
        return ERR_ACCESS_DENIED;
    }
    if (!creating) return ERR_FILE_NOT_FOUND;
    out = hostfile(dir, name);
    return 0;
}

}  // namespace dos
