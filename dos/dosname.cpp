// The DOS names of host names and the aliases of the others.
#include "dos/dosname.h"

#include <algorithm>
#include <cstdint>

namespace dos {

namespace {

constexpr std::uint32_t HASHVALUES = 36 * 36 * 36;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperof(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = upper(c);
    return r;
}

/// Up to `width` characters of `part` as an alias holds them: name characters in
/// upper case, + , ; = [ ] as "_", every other character dropped.
std::string aliaspart(const std::string& part, std::size_t width) {
    static const std::string replaced = "+,;=[]";
    std::string out;
    for (char c : part) {
        if (out.size() >= width) break;
        if (namechar(c)) {
            out += upper(c);
        } else if (replaced.find(c) != std::string::npos) {
            out += '_';
        }
    }
    return out;
}

/// The 32-bit FNV-1a hash of the name's bytes.
std::uint32_t namehash(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

bool namechar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    static const std::string others = "$%'-_@~`!(){}^#&";
    return others.find(c) != std::string::npos;
}

bool isdosname(const std::string& s) {
    std::size_t dot = s.find('.');
    std::string base = dot == std::string::npos ? s : s.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return false;
    for (char c : base) if (!namechar(c)) return false;
    for (char c : ext) if (!namechar(c)) return false;
    return true;
}

std::string namealias(const std::string& hostname, int step) {
    std::size_t dot = hostname.rfind('.');
    std::string base = aliaspart(dot == std::string::npos ? hostname : hostname.substr(0, dot), 4);
    std::string ext = dot == std::string::npos ? "" : aliaspart(hostname.substr(dot + 1), 3);
    std::uint32_t value = (namehash(hostname) % HASHVALUES + static_cast<std::uint32_t>(step) % HASHVALUES) % HASHVALUES;
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string tag = "~";
    tag += digits[value / (36 * 36)];
    tag += digits[value / 36 % 36];
    tag += digits[value % 36];
    return base + tag + (ext.empty() ? "" : "." + ext);
}

std::map<std::string, std::string> dosnames(const std::vector<HostName>& names) {
    std::map<std::string, std::string> out;
    std::vector<const HostName*> others;
    for (const HostName& n : names) {
        if (!isdosname(n.name)) {
            others.push_back(&n);
            continue;
        }
        std::string key = upperof(n.name);
        auto it = out.find(key);
        if (it == out.end()) {
            out[key] = n.name;
        } else if (it->second != key && (n.name == key || n.name < it->second)) {
            it->second = n.name;
        }
    }
    // The short names the host keeps, then the aliases, in the byte order of the
    // host names, so that the outcome is the same whatever order the host lists.
    std::sort(others.begin(), others.end(), [](const HostName* a, const HostName* b) { return a->name < b->name; });
    std::vector<const HostName*> unnamed;
    for (const HostName* n : others) {
        std::string key = upperof(n->shortname);
        if (isdosname(key) && out.emplace(key, n->name).second) continue;
        unnamed.push_back(n);
    }
    for (const HostName* n : unnamed) {
        for (std::uint32_t step = 0; step < HASHVALUES; ++step)
            if (out.emplace(namealias(n->name, static_cast<int>(step)), n->name).second) break;
    }
    return out;
}

}  // namespace dos
