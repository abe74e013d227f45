// The life of a job's spreadsheet file: its name and directory, the existing .QV
// read by an extraction, the .$$$ output, and saving it (the old .QV kept as
// .BAK) or throwing it away.
#include "app/sheetfile.h"

#include "app/driver.h"
#include "console/console.h"
#include "console/dialog.h"
#include "console/strutil.h"
#include "files/driveprompt.h"
#include "files/filepool.h"
#include "files/filespec.h"
#include "files/recordfile.h"

namespace {

/// TRUE when the character may stand in a spreadsheet name: A to Z or 0 to 9.
Int namechar(char c) { return truth((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')); }

}  // namespace

Text askname(const Text& defaultname) {
    Text answer;
    while (answer.empty()) {
        showtext("Enter a Spreadsheet filename, ");
        showline(defaultname.empty() ? Text() : "or press return for the default  >>" + defaultname + "<<");
        answer = askline("8 characters maximum, A thru Z and 0 thru 9, only >");
        if (answer.empty() && !defaultname.empty()) {
            newline();
            return defaultname;
        }
        answer = uppercase(answer);
        for (std::size_t p = 1; p <= answer.size(); ++p) {
            if (p > 8 || !namechar(answer[p - 1])) {
                newline();
                showline("Invalid filename >>" + answer + "<<");
                newline();
                answer.clear();
                break;
            }
        }
    }
    newline();
    return answer;
}

Int asksheetdir(const Text& name) {
    askdest("for the " + name + ".QV file");
    showline("Opening the Spreadsheet file, just a moment please...");
    sheetdir = truedir(destloc);
    return 0;
}

Int opensource(const Text& name) {
    sourcefile = nextfile();
    if (openfile(fullname(name + ".QV", sheetdir), sourcefile, 0)) return TRUE;
    retfile(sourcefile);
    newline();
    showline("No " + name + ".QV file was found on " + sheetdir);
    if (askyesno("Do you want to try again?")) {
        newline();
        return FALSE;
    }
    fatalstop("Exiting back to the system...", STATUS_OK);
    return FALSE;
}

namespace {

/// The sheet's gathered blocks were refused before the dialogue went on: the
/// stop of a cell line's refused block.
void sheetlost() { sheetwritestop(); }

}  // namespace

Int opentemp(const Text& name) {
    sheetfile = nextfile();
    const Text tmp = fullname(name + ".$$$", sheetdir);
    // The .$$$ stays held until the save's renames are done: a second run saving
    // the same spreadsheet meanwhile stops before it changes any file.
    Int made = createheld(tmp, sheetfile, 0, sheetlock);
    if (made == ENDNONE) {
        // The sheet's blocks reach the disk in runs, before each console output
        // and keyboard read.
        RecordFile::gather(sheetfile, sheetlost);
        return 0;
    }
    retfile(sheetfile);
    if (made == ENDINUSE) {
        const Text elsewhere = heldelsewhere(fullname(name + ".LCK", sheetdir));
        if (!elsewhere.empty()) showline(elsewhere);
        return sharedstop("Spreadsheet file " + fullname(name + ".QV", sheetdir) +
                          " is being saved by another program - can't continue");
    }
    // This run's tree stack goes with the stop.
    return fatalstop(notmade(tmp, FALSE));
}

Int endmessage(Int keep) {
    showline(pickstr(keep, "Saving spreadsheet file, just a moment please...", "Abandoning spreadsheet file..."));
    return newline();
}

namespace {

/// commitsheet's steps, from the first change of the directory to the .$$$ given up.
Int replacesheet(const Text& name) {
    const Text bak = fullname(name + ".BAK", sheetdir);
    const Text tmp = fullname(name + ".$$$", sheetdir);
    const Text qv = fullname(name + ".QV", sheetdir);
    const Int backup = truth(filesize(qv) != 0);
    if (!backup) {
        // No spreadsheet, or an empty one: nothing worth a backup.
        deletefile(qv);
    } else {
        deletefile(bak);
        if (!renamefile(bak, qv)) return fatalstop("Fatal error renaming " + qv + " to " + bak);
    }
    if (!renamefile(qv, tmp)) return fatalstop("Fatal error renaming " + tmp + " to " + qv);
    // The new names reach the disk before the .$$$ is given up.
    if (!syncdir(qv)) {
        return fatalstop("Fatal error flushing " + sheetdir + " to the disk: " + qv + " is the new spreadsheet" +
                         (backup ? ", " + bak + " the previous one" : Text()));
    }
    release(sheetlock, FALSE);
    sheetlock = 0;
    return 0;
}

}  // namespace

Int commitsheet(const Text& name) {
    // A stop from outside that comes from here on waits until both renames are
    // made and on the disk: the directory then holds the new sheet and the old
    // one as .BAK, never half of the change.
    holdstops(TRUE);
    replacesheet(name);
    holdstops(FALSE);
    return 0;
}

Int droptemp(const Text& name) {
    static_cast<void>(name);  // the job's .$$$ is the file held under that name
    release(sheetlock, TRUE);
    sheetlock = 0;
    return 0;
}
