// The program entry. With no argument it runs the interactive program; --help,
// --version and --dos-path DIR answer on the standard output and end before
// anything starts (no drive mapping read, no file made); any other command line
// gets the usage on the error stream and status 2.
#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "glqvversion.h"
#include "ledger/account.h"

namespace {

const char* const USAGE = "usage: glqv [--help | --version | --dos-path DIR]\n";

const char* const HELP =
    "usage: glqv\n"
    "       glqv --dos-path DIR\n"
    "       glqv --help | --version\n"
    "\n"
    "glqv reads the account files of a General Ledger (GLACCT.DAT, the accounts with\n"
    "their amounts and budgets, and GLATREE.DAT, their index) and makes spreadsheet\n"
    "files (.QV) from them. It asks its questions one by one: whether all the files\n"
    "are on hard disk, the drive and directory of the ledger files, then a function:\n"
    "  1  Create an Account Spreadsheet: one row per account of the ranges chosen\n"
    "  2  Extract Account Information: names, amounts and budgets into the account\n"
    "     rows of an existing spreadsheet, in the columns chosen\n"
    "  3  Use Predefined Budget Template: a twelve-month budget-versus-actual sheet\n"
    "0 at the Function Menu ends the program; Escape at a one-key question stops it.\n"
    "A spreadsheet is written as NAME.$$$ and then renamed NAME.QV, the previous one\n"
    "kept as NAME.BAK. The ledger files are only read.\n"
    "\n"
    "Drives: the program speaks in DOS drives and directories. C: is the host's\n"
    "root directory and the directory glqv starts in its current directory\n"
    "(/home/alice/ledger is C:\\HOME\\ALICE\\LEDGER). GLQV_DRIVES maps more drives:\n"
    "  GLQV_DRIVES='A=/media/floppy;D=/srv/gl' glqv\n"
    "--dos-path DIR prints the DOS form of the host directory DIR: what to type to\n"
    "reach it.\n"
    "\n"
    "Scripted use: when the standard input is not a terminal, each of its lines\n"
    "answers one question (a one-key question takes the line's first character):\n"
    "  printf 'Y\\n\\n1\\nBUDGET\\n\\nN\\n1000\\n1999\\nN\\n0\\n' | glqv\n"
    "\n"
    "Exit status: 0 ended with \"Exiting back to the system...\"; 1 an error stop or\n"
    "the end of the input; 2 ended by the user (Escape, Ctrl-C), or a wrong command\n"
    "line.\n"
    "\n"
    "More in the manual page, glqv(1).\n";

// The answer on the standard output: status 0, or 1 when it cannot be written.
int answer(const std::string& text) {
    bool written = std::fputs(text.c_str(), stdout) >= 0;
    return std::fflush(stdout) == 0 && written ? STATUS_OK : STATUS_FAIL;
}

int usage(const std::string& problem) {
    std::fprintf(stderr, "glqv: %s\n%s", problem.c_str(), USAGE);
    return STATUS_USER;
}

// --dos-path DIR: the directory's DOS form, or why it has none (status 1).
int printdosform(const std::string& dir) {
    std::string form;
    int error = dos::dosformof(dir, form);
    if (error == dos::ERR_PATH_NOT_FOUND) {
        std::fprintf(stderr, "glqv: %s is not a directory\n", dir.c_str());
        return STATUS_FAIL;
    }
    if (error != 0) {
        std::fprintf(stderr, "glqv: %s has no DOS form: started there, the program takes it as C:\\\n",
                     dir.c_str());
        return STATUS_FAIL;
    }
    return answer(form + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty()) {
        const std::string& arg = args[0];
        bool alone = args.size() == 1;
        if (arg == "--help" && alone) return answer(HELP);
        if (arg == "--version" && alone) return answer("glqv " GLQV_VERSION "\n");
        if (arg == "--dos-path" && alone) return usage("--dos-path needs a directory");
        if (arg == "--dos-path" && args.size() == 2) return printdosform(args[1]);
        if (arg.rfind("--dos-path=", 0) == 0 && alone) return printdosform(arg.substr(11));
        if (arg == "--help" || arg == "--version" || arg == "--dos-path") return usage("too many arguments");
        return usage("unknown argument \"" + arg + "\"");
    }
    // A malformed drive mapping has been reported on the error stream; nothing is made.
    if (dos::start() != 0) {
        dos::host.exit(STATUS_FAIL);
        return STATUS_FAIL;
    }
    // Every variable starts as 0 or the empty text; curacct's budget array holds
    // 13 elements, 0 to 12.
    curacct = AccountRecord{};
    mainloop();
    return STATUS_OK;
}
