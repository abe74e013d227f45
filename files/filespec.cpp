// File specifications: taking drive, directory, name and extension apart and
// joining them, and the drive and directory primitives over the DOS services.
#include "files/filespec.h"

#include "console/osdoor.h"
#include "console/strutil.h"

// Takes file specifications apart and joins them as plain text, and reads or sets the current
// drive and directory through DOS calls. The text operations put their arguments through normspec,
// which changes nothing on a second pass, so they can be built on one another. fcbimage lays a
// name out in the fixed-width fields that fcbfield makes.
const Text backslash = "\\";

namespace {

/// The text cut to at most n characters.
Text cut(const Text& text, Int n) { return text.size() > static_cast<std::size_t>(n) ? text.substr(0, n) : text; }

/// Blanks removed and upper case: the clean-up of the drive and directory primitives.
Text squeeze(const Text& text) { return uppercase(dropset(text, " ")); }

}  // namespace

Text normspec(const Text& spec) { return uppercase(swapchar(dropset(spec, " "), "/", backslash)); }

Int hasdrive(const Text& spec) {
    Text n = normspec(spec);
    // Whatever stands before the colon counts, so "1:X" has a drive; isdrive checks the letter.
    return truth(n.size() >= 2 && n[1] == ':');
}

Text drivepart(const Text& spec) {
    Text n = normspec(spec);
    return hasdrive(n) ? n.substr(0, 2) : Text();
}

Text nodrive(const Text& spec) {
    Text n = normspec(spec);
    return hasdrive(n) ? n.substr(2) : n;
}

Text joindrive(const Text& rest, const Text& drive) {
    Text d = normspec(drive);
    return (d.empty() ? Text() : d.substr(0, 1) + ":") + nodrive(rest);
}

Text filepart(const Text& spec) {
    Text rest = nodrive(spec);
    std::size_t last = rest.rfind('\\');
    return joindrive(last == Text::npos ? rest : rest.substr(last + 1), drivepart(spec));
}

Int hasext(const Text& spec) { return truth(filepart(spec).find('.') != Text::npos); }

Text noext(const Text& spec) {
    Text n = normspec(spec);
    // hasext looks at the file part alone, so the point in "B:\GL.V2\ACCT" cuts nothing.
    return hasext(n) ? n.substr(0, n.rfind('.')) : n;
}

Int hasdir(const Text& spec) { return truth(normspec(spec).find('\\') != Text::npos); }

Text dirpart(const Text& spec) {
    if (!hasdir(spec)) return Text();
    Text d = noext(nodrive(spec));
    while (!d.empty() && d.back() != '\\') d.pop_back();
    // A lone backslash is the root and stays: "\X.DAT" gives "\", but "\GL\X.DAT" gives "\GL".
    if (d.size() > 1) d.pop_back();
    return cut(d, maxpath());
}

Text fullname(const Text& filename, const Text& directory) {
    Text file = filepart(filename);
    // Cut while the drive is still on, so its two characters count toward the limit.
    Text dir = cut(normspec(directory), maxpath());
    Text drive = hasdrive(dir) ? drivepart(dir) : drivepart(file);
    file = nodrive(file);
    dir = nodrive(dir);
    if (!dir.empty() && dir.back() != '\\' && !file.empty()) dir += backslash;
    return joindrive(dir + file, drive);
}

Int isdrive(const Text& spec) {
    Text n = normspec(spec);
    return truth(n.size() == 2 && n[1] == ':' && n[0] >= 'A' && n[0] <= 'P');
}

Text curdrive() {
    Int index = syscallbyte(0x19, DosArg(Int{0}));
    return Text(1, static_cast<char>('A' + index)) + ":";
}

Int selectdrive(const Text& drive) {
    Text d = squeeze(drive);
    if (d.empty()) return TRUE;
    int index = static_cast<unsigned char>(d[0]) - 'A';
    if (index < 0 || index > 15) return FALSE;
    Int count = syscallbyte(0x0E, DosArg(static_cast<Int>(index)));
    // Function 0x0E returns the number of drives: with 3 of them, index 3 (D:) fails.
    return truth(index < count);
}

Int changedir(const Text& path) {
    Text p = squeeze(path);
    if (p.empty() || p == drivepart(p)) return TRUE;
    if (!hasdirs()) return FALSE;
    syscall(0x3B, DosArg(p));
    return truth(lasterror() == 0);
}

Text currentdir(const Text& spec) {
    Text drive = hasdrive(spec) ? drivepart(spec) : curdrive();
    if (!isdrive(drive)) return Text();
    // Selecting the drive is how its existence is tested, so the current one is noted first and
    // selected again afterwards.
    Text remembered = curdrive();
    if (!selectdrive(drive)) return Text();
    selectdrive(remembered);
    Text path;
    if (hasdirs()) {
        Text buffer = getcurdir(static_cast<Int>(drive[0] - 'A' + 1), Text(64, '\0'));
        while (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
        // DOS gives the path without its leading backslash, so an empty buffer is the root.
        path = backslash + buffer;
    }
    return joindrive(path, drive);
}

Text fcbfield(const Text& text, Int width) {
    if (width < 0) width = 0;
    // Cutting first hides a star beyond the width: "ABCDEFGH*" at 8 gets no "?".
    Text source = cut(text, width);
    Text field;
    for (char c : source) {
        if (field.size() >= static_cast<std::size_t>(width)) break;
        if (c == '*') {
            field.resize(width, '?');
            break;
        }
        field += c;
    }
    field.resize(width, ' ');
    return field;
}

Text fcbimage(const Text& filename) {
    Text name = uppercase(trimset(filename, " "));
    int code = 0;
    if (name.size() >= 2 && name[1] == ':') {
        // A: is 1 and B: is 2; the 0 of a name without a drive means the default drive.
        code = (static_cast<unsigned char>(name[0]) - 'A' + 1) & 0xFF;
        name = name.substr(2);
    }
    std::size_t point = name.find('.');
    Text base = point == Text::npos ? name : name.substr(0, point);
    Text ext = point == Text::npos ? Text() : name.substr(point + 1);
    Text image = Text(1, static_cast<char>(code)) + fcbfield(base, 8) + fcbfield(ext, 3);
    // The drive byte and the fields take 1 + 8 + 3 = 12 bytes; 25 zero bytes follow.
    image.resize(37, '\0');
    return image;
}
