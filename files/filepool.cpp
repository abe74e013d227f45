// The pool of file numbers and the guarded file operations on full file names.
// Each operation enters the file's directory on its drive, works on the drive and
// bare name, and puts the drive's previous current directory back.
#include "files/filepool.h"

#include <string>
#include <vector>

#include "console/dialog.h"
#include "console/osdoor.h"
#include "dos/dos.h"
#include "files/decimalreal.h"
#include "files/fatal.h"
#include "files/filespec.h"
#include "files/recordfile.h"

namespace {

/// The pool table: TRUE for a taken number, 1 to maxfiles (entry 0 unused).
Int pooltable[maxfiles + 1];
// Keeps later initfiles calls from clearing the marks of numbers already handed out.
Int poolmade = FALSE;

/// The directory enterdir left, for leavedir (one slot: calls do not nest).
Text remembereddir;

/// The files matching the name in the current directory of its drive; FALSE when
/// the search found none or failed.
Int search(const Text& name, std::vector<dos::FoundFile>& found) {
    // The matches are written straight into the caller's vector through this pointer, so the
    // vector must live until the call returns.
    DosArg arg(name);
    arg.found = &found;
    syscall(0x4E, arg);
    return truth(lasterror() == 0);
}

/// TRUE when the bare name holds a wildcard.
Int haswildcard(const Text& name) { return truth(name.find_first_of("?*") != Text::npos); }

}  // namespace

// nextfile and checkfileno call this themselves, so a caller needs no set-up step before using the
// pool.
Int initfiles() {
    if (!poolmade) {
        for (Int& flag : pooltable) flag = FALSE;
        poolmade = TRUE;
    }
    return TRUE;
}

Int nextfile() {
    initfiles();
    // The scan starts at 1 on each call, so a returned number is reused before higher ones: with
    // 1, 2 and 3 taken and 2 given back, the next call gives 2.
    for (Int n = 1; n <= maxfiles; ++n) {
        if (!pooltable[n]) {
            pooltable[n] = TRUE;
            return n;
        }
    }
    stopwith("nextfile: no available files", STATUS_FAIL);
    // Zero lies outside the pool, so checkfileno stops on it if a caller carries on with it.
    return 0;
}

Int checkfileno(Int fileno, const Text& caller) {
    initfiles();
    if (fileno >= 1 && fileno <= maxfiles) return TRUE;
    stopwith(caller + ": file " + DecimalReal::format(DecimalReal::fromInt(fileno)) + " out of range", STATUS_FAIL);
    return FALSE;
}

Int retfile(Int fileno) {
    if (!checkfileno(fileno, "retfile")) return 0;
    // The record file under this number is not touched. closefile therefore closes first and frees
    // afterwards.
    pooltable[fileno] = FALSE;
    return fileno;
}

Int tryclose(Int fileno) {
    // The code for a failed write is set before the close, so that a failure in the last write
    // comes back as a result to compare with ENDNONE.
    RecordFile::onEnd(fileno, ENDWRITE);
    return truth(RecordFile::close(fileno) == ENDNONE);
}

Int closefile(Int fileno) {
    if (!checkfileno(fileno, "closefile")) return FALSE;
    // The pool mark decides here, not whether a file is open. A file opened under a number that
    // nextfile did not hand out is not closed by this call.
    if (!pooltable[fileno]) return TRUE;
    // The outcome is kept while the number is freed, so a failed final write is reported without
    // using up a pool number.
    Int closed = tryclose(fileno);
    retfile(fileno);
    return closed;
}

Int closeall() {
    for (Int n = 1; n <= maxfiles; ++n) closefile(n);
    return TRUE;
}

Int enterdir(const Text& filename) {
    Text drive = drivepart(filename);
    // The directory is remembered before anything changes, even if the change is then refused.
    // That is why callers can run leavedir on both outcomes. A second enterdir before leavedir
    // would overwrite the slot.
    remembereddir = currentdir(drive);
    Text dir = dirpart(filename);
    // A name without a directory refers to the drive's current one, so there is nothing to change
    // and the call succeeds.
    if (dir.empty()) return TRUE;
    return changedir(joindrive(dir, drive));
}

Int leavedir() {
    // An empty string means the drive had no current directory to report, so there is nowhere to
    // go back to.
    if (!remembereddir.empty()) changedir(remembereddir);
    return TRUE;
}

Int openfile(const Text& filename, Int fileno, Int reclen) {
    Int result = FALSE;
    if (enterdir(filename)) {
        RecordFile::onEnd(fileno, ENDMISSING);
        // Negative record lengths become 0, the sequential form: 384 stays 384, while -1 is passed
        // on as 0.
        if (RecordFile::open(filepart(filename), fileno, reclen > 0 ? reclen : Int{0}) == ENDNONE) result = TRUE;
    }
    // Runs whether or not the directory was entered and the file opened, so a failure leaves the
    // drive as it was.
    leavedir();
    return result;
}

Int createfile(const Text& filename, Int fileno, Int reclen) {
    Int result = FALSE;
    if (enterdir(filename)) {
        RecordFile::onEnd(fileno, ENDNOTMADE);
        if (RecordFile::create(filepart(filename), fileno, reclen > 0 ? reclen : Int{0}) == ENDNONE) result = TRUE;
    }
    leavedir();
    return result;
}

Int createheld(const Text& filename, Int fileno, Int reclen, Int& lock) {
    // The preset result is what a caller gets when the directory can't be entered; `lock` is then
    // left untouched.
    Int result = ENDNOTMADE;
    if (enterdir(filename)) {
        RecordFile::onEnd(fileno, ENDNOTMADE);
        result = RecordFile::createHeld(filepart(filename), fileno, reclen > 0 ? reclen : Int{0}, lock);
    }
    leavedir();
    return result;
}

Int createtemp(const Text& filename, Int fileno, Int reclen, Int& lock) {
    RecordFile::onEnd(fileno, ENDNOTMADE);
    // No directory is entered, because the file goes to the host's temporary directory. Drive and
    // path are stripped and the bare name alone is passed on.
    return RecordFile::createTemp(nodrive(filepart(filename)), fileno, reclen > 0 ? reclen : Int{0}, lock);
}

Text notmade(const Text& filename, Int temporary) {
    // The refusal is that of the last held create, so this must be called before another one is
    // tried. The meaning of `detail` depends on `why`: a link's target, the place a lock was made,
    // or the cause in words.
    const dos::Refusal& r = dos::heldrefusal();
    Text cause;
    switch (r.why) {
    case dos::REFUSED_HELD: cause = "another program holds it"; break;
    case dos::REFUSED_LINK:
        cause = "it is a symbolic link" + (r.detail.empty() ? Text() : " to " + r.detail) + ", which is not followed";
        break;
    case dos::REFUSED_DIRECTORY: cause = "a directory has that name"; break;
    case dos::REFUSED_NOTFILE: cause = "a device or other special file has that name"; break;
    case dos::REFUSED_NAMES: cause = "the file there has other names too (hard links), so it is not emptied"; break;
    case dos::REFUSED_OWNER: cause = "another user's file has that name, and it can't be removed here"; break;
    case dos::REFUSED_DENIED: cause = "no permission to write it there"; break;
    case dos::REFUSED_READONLY: cause = "the disk is read-only"; break;
    case dos::REFUSED_NODIR: cause = "its directory does not exist"; break;
    case dos::REFUSED_OTHER: cause = r.detail; break;
    default: break;  // a full disk
    }
    // An empty cause selects the disk-space message. It arises from the default case, and also
    // from REFUSED_OTHER when the host gave no detail.
    if (cause.empty()) return "Out of space on drive " + drivepart(filename) + " - can't continue";
    return "Can't make " + (temporary || filename.empty() ? Text(r.path) : filename) + ": " + cause +
           " - can't continue";
}

Text notwritten(const Text& filename, const Text& full) {
    const Text cause = dos::writerefusal();
    return cause.empty() ? full : "Can't write " + filename + ": " + cause + " - can't continue";
}

Int notmadelink() {
    const int why = dos::heldrefusal().why;
    return truth(why == dos::REFUSED_LINK || why == dos::REFUSED_NAMES);
}

Text heldelsewhere(const Text& lockname) {
    const dos::Refusal& r = dos::heldrefusal();
    // A held file with no place recorded gives an empty line, so the hint to remove the lock file
    // appears just for locks that name where they were made.
    if (r.why != dos::REFUSED_HELD || r.detail.empty()) return Text();
    return "Its lock file " + lockname + " was made on " + r.detail + " " + std::to_string(r.minutes) +
           " minutes ago: remove it if that program has ended";
}

Int release(Int lock, Int remove) { return RecordFile::release(lock, remove); }

Int holdstops(Int on) {
    dos::holdstops(on != FALSE);
    return TRUE;
}

Int syncfile(Int fileno) {
    RecordFile::onEnd(fileno, ENDWRITE);
    return truth(RecordFile::sync(fileno) == ENDNONE);
}

Int syncdir(const Text& filename) {
    Int result = FALSE;
    // The sync runs while the file's directory is current, because the name passed on has lost its
    // path.
    if (enterdir(filename)) result = truth(dos::dirsync(filepart(filename)) == 0);
    leavedir();
    return result;
}

Int mustopen(const Text& filename, Int fileno, Int reclen) {
    if (openfile(filename, fileno, reclen)) return TRUE;
    stopwith("File " + filename + " is missing or empty - can't continue", STATUS_FAIL);
    return FALSE;
}

Int mustcreate(const Text& filename, Int fileno, Int reclen) {
    if (createfile(filename, fileno, reclen)) return TRUE;
    stopwith("Out of space on drive " + drivepart(filename) + " - can't continue", STATUS_FAIL);
    return FALSE;
}

Int deletefile(const Text& filename) {
    Int result = FALSE;
    // An FCB holds a drive and a bare name but no path, so the delete acts on the directory just
    // entered. The byte 0xFF reports that nothing was deleted.
    if (enterdir(filename)) result = truth(syscallbyte(0x13, DosArg(fcbimage(filepart(filename)))) != 0xFF);
    leavedir();
    return result;
}

Int renamefile(const Text& newname, const Text& oldname) {
    if (!enterdir(oldname)) {
        leavedir();
        return FALSE;
    }
    Text oldfile = filepart(oldname);
    // The new name's own drive and directory are dropped. Renaming B:\GL\BUDGET.$$$ to
    // B:\OTHER\BUDGET.QV gives BUDGET.QV in \GL.
    Text newfile = joindrive(nodrive(filepart(newname)), drivepart(oldname));
    DosArg arg(oldfile);
    arg.text2 = newfile;
    syscall(0x56, arg);
    // Saved at once, because the search below makes another system call and reads lasterror for
    // itself.
    Int error = lasterror();
    std::vector<dos::FoundFile> found;
    // Access denied can have other causes, so the new name must really be found before this counts
    // as a clash. Wildcards are left out, since they could match unrelated files.
    Int clash = truth(error == dos::ERR_ACCESS_DENIED && !haswildcard(newfile) && search(newfile, found));
    // Must follow the search, which looks in the entered directory, and precede fatalerror, which
    // ends the program.
    leavedir();
    if (clash) {
        fatalerror("FR");
        return FALSE;
    }
    return truth(error == 0);
}

Int filesize(const Text& filename) {
    // Counts 128-byte blocks, with each file rounded up on its own. Two files of 640 bytes give 5
    // + 5 = 10 blocks.
    long units = 0;
    if (enterdir(filename)) {
        std::vector<dos::FoundFile> found;
        if (search(filepart(filename), found))
            for (const dos::FoundFile& f : found)
                // A wildcard counts no file it matches only through an alias: the
                // ledger search ("GL*.DAT") finds the files GLACCT.DAT and
                // GLATREE.DAT can open, never gl_accounts_2024.dat as GL_A~xxx.DAT.
                if (!f.alias || !haswildcard(filepart(filename))) units += (f.size + 127) / 128;
    }
    leavedir();
    // The total is rounded up once, not per file: 10 blocks give (10 + 7) / 8 = 2 kilobytes, and 0
    // blocks give 0.
    long kilobytes = (units + 7) / 8;
    // The cap is applied while the value is still a long, before it is narrowed to Int.
    return static_cast<Int>(kilobytes > 32767 ? 32767 : kilobytes);
}

Text truedir(const Text& directory) {
    Text drive = drivepart(directory);
    // A local variable is used instead of the enterdir slot, so a call between enterdir and
    // leavedir does not disturb the remembered directory.
    Text remembered = currentdir(drive);
    // The result is not checked. If the change is refused, the drive's current directory is
    // returned, so an answer does not prove that the named directory exists.
    changedir(directory);
    Text result = currentdir(drive);
    changedir(remembered);
    return result;
}
