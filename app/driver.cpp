// The program's spine: start-up, the Function Menu loop, the orderly stop and the
// one writer of spreadsheet lines.
#include "app/driver.h"

#include "app/sheetfile.h"
#include "console/console.h"
#include "console/dialog.h"
#include "console/strutil.h"
#include "files/driveprompt.h"
#include "files/filepool.h"
#include "files/filespec.h"
#include "files/recordfile.h"
#include "ledger/ledgerpair.h"
#include "sheet/accountsheet.h"
#include "sheet/cells.h"
#include "sheet/extract.h"

Int acctfile = 0;
Int treefile = 0;
Int stackfile = 0;
Int sheetfile = 0;
Int sourcefile = 0;
Text gldir;
Text sheetdir;
Text sheetname;
Int choice = 0;
Int keepsheet = FALSE;
Int stacklock = 0;
Int sheetlock = 0;

namespace {

const Text ExitMessage = "Exiting back to the system...";

/// Runs one job of function 1 or 3: a new spreadsheet. Returns 0.
Int buildjob() {
    sheetname = askname(sheetname);
    asksheetdir(sheetname);
    opentemp(sheetname);
    createsheet(truth(choice == 3), sheetname);
    putline(ClosingLine);
    keepsheet = TRUE;
    choice = 0;
    return 0;
}

/// Runs one job of function 2, asking again while the .QV is missing and the
/// user wants to try again. Returns 0.
Int extractjob() {
    while (choice == 2) {
        sheetname = askname(sheetname);
        asksheetdir(sheetname);
        // The .$$$ is held before the sheet is read, so that no other run replaces
        // the sheet between this run's read and its save.
        opentemp(sheetname);
        if (opensource(sheetname)) {
            keepsheet = extractdata(sheetname);
            closefile(sourcefile);
            choice = 0;
        } else {
            closefile(sheetfile);
            droptemp(sheetname);
        }
    }
    return 0;
}

/// Saves or abandons the job's output. A saved job is flushed to the disk before
/// it takes the spreadsheet's name; one whose last block cannot be written or
/// flushed is never kept: it stops as a refused cell line does.
Int finishjob() {
    endmessage(keepsheet);
    if (keepsheet && !syncfile(sheetfile)) return sheetwritestop();
    if (!closefile(sheetfile) && keepsheet) return sheetwritestop();
    if (keepsheet) {
        commitsheet(sheetname);
    } else {
        droptemp(sheetname);
    }
    return 0;
}

}  // namespace

Int mainloop() {
    findledger();
    for (;;) {
        choice = funcmenu();
        if (choice == 1 || choice == 3) buildjob();
        if (choice == 2) extractjob();
        finishjob();
    }
}

Int showbanner() {
    newline();
    newline();
    return banner("Velbrook", "General Ledger to Cellarix Interface Program", "1988",
                  "1.00" + systemletter());
}

Int findledger() {
    showbanner();
    askharddisk();
    gldir.clear();
    while (gldir.empty()) {
        asksource("where the General Ledger data files are located");
        Text candidate = truedir(sourceloc);
        showline("Checking that directory, just a moment please...");
        newline();
        // A build's replacement of the pair is finished first, and none begins
        // until the pair is open.
        holdledger(candidate);
        if (filesize(fullname("GL*.DAT", candidate)) > 0) {
            gldir = candidate;
        } else {
            releaseledger();
            showline("No General Ledger data files were found on " + candidate);
            if (!askyesno("Do you want to try another Drive/Directory?")) return fatalstop(ExitMessage, STATUS_OK);
        }
    }
    openledger(gldir);
    releaseledger();
    return TRUE;
}

Int openledger(const Text& directory) {
    showtext("Opening General Ledger Files...");
    acctfile = nextfile();
    treefile = nextfile();
    stackfile = nextfile();
    mustopen(fullname("GLACCT.DAT", directory), acctfile, 384);
    mustopen(fullname("GLATREE.DAT", directory), treefile, 50);
    // Each run walks the tree on a stack of its own: beside the ledger when that
    // one is free and can be written, else in the host's temporary directory.
    const Text stack = fullname("TREESTAK.TMP", directory);
    Int made = createheld(stack, stackfile, 8, stacklock);
    Int temporary = FALSE;
    // A link planted at the name is refused, never passed by.
    if ((made == ENDINUSE || made == ENDREADONLY) && !notmadelink()) {
        made = createtemp(stack, stackfile, 8, stacklock);
        temporary = TRUE;
    }
    if (made != ENDNONE) {
        retfile(stackfile);
        return stopwith(notmade(stack, temporary), STATUS_FAIL);
    }
    return newline();
}

Int funcmenu() {
    newline();
    newline();
    showline("*****************");
    showline("  Function Menu");
    showline("*****************");
    newline();
    UMSTART(3);
    UMITEM(1, "Create an Account Spreadsheet");
    UMITEM(2, "Extract Account Information");
    UMITEM(3, "Use Predefined Budget Template");
    Int answer = UMSELECT("");
    if (answer == 0) return fatalstop(ExitMessage, STATUS_OK);
    return answer;
}

Int fatalstop(const Text& message, Int status) {
    showtext(message);
    closeall();
    release(stacklock, TRUE);
    release(sheetlock, TRUE);
    stacklock = sheetlock = 0;
    return stopwith("", status);
}

Int sharedstop(const Text& message) {
    showtext(message);
    closeall();
    release(stacklock, TRUE);
    stacklock = 0;
    return stopwith("", STATUS_FAIL);
}

Int putline(const Text& text) {
    // The record files' block numbers are 16 bits: no file grows past 65,536 blocks.
    constexpr long SheetLimit = 65536L * 128;
    RecordFile::onEnd(sheetfile, ENDWRITE);
    if (RecordFile::writeLine(sheetfile, text) != ENDWRITE) return 0;
    if (RecordFile::recordCount(sheetfile) >= SheetLimit)
        return fatalstop("Spreadsheet file " + fullname(sheetname + ".QV", sheetdir) +
                         " would be larger than 8,388,608 bytes, the most a spreadsheet file can hold - can't continue");
    return sheetwritestop();
}

Int sheetwritestop() {
    return fatalstop(notwritten(fullname(sheetname + ".$$$", sheetdir), "Disk space exceeded on " + sheetdir));
}
