/*
 * Checks how SVNError::fromRun turns the standard error and exit status of an svn run into one
 * message and an optional code. A table holds the samples, and a single loop runs them and
 * compares both results. Recognised codes and phrases give a sentence of advice with svn's own
 * text after it in parentheses; other text is passed on without its prefixes, and blank output
 * falls back to the exit status.
 */
#include "scm/SVNError.h"

#include <gtest/gtest.h>

namespace svn_error_test {

// Shared by the sign-in rows, which append svn's text to it. The comparison is exact, so a change
// of wording in the advice has to be made here too.
const QString kSignIn = QStringLiteral(
    "Subversion could not sign in to this repository. Attach a username and password credential to the connection, or sign "
    "in once with svn in a terminal so it remembers you.");

TEST(SVNErrors, FromStandardError) {
    struct Case {
        const char* name;
        QString stderr;
        int status;
        QString message;
        std::optional<QString> code;
    };
    // Used in both the input and the expected message, which shows that svn's text comes through
    // unchanged inside the parentheses.
    const QString notWc = QStringLiteral("'/tmp/x' is not a working copy");
    // Lines lose "svn:", "warning:" and their code, and are then joined with a space; a repeated
    // sentence is kept once. The reported code is the first E code, or a W code if there is no E
    // code. Advice is chosen separately: with E170013 followed by E215004 the code is E170013, yet
    // the text is the sign-in advice. A code needs five digits after a leading digit, so E15500
    // stays in the text.
    const std::vector<Case> cases = {
        {"working copy advice", "svn: E155007: " + notWc + "\n", 1,
         "This folder is not a Subversion working copy. (" + notWc + ")", "E155007"},
        {"E code wins over an earlier W code",
         "svn: warning: W155010: The node '/w/a' was not found.\nsvn: E200009: Could not display info for all targets\n",
         1, "The node '/w/a' was not found. Could not display info for all targets", "E200009"},
        {"sign-in before unreachable", "svn: E170013: Unable to connect\nsvn: E215004: No more credentials\n", 1,
         kSignIn + " (Unable to connect No more credentials)", "E170013"},
        {"phrase in capitals, no code", "AUTHENTICATION FAILED\n", 1, kSignIn + " (AUTHENTICATION FAILED)",
         std::nullopt},
        {"authorization phrase", "svn: Authorization failed", 1, kSignIn + " (Authorization failed)", std::nullopt},
        {"same sentence twice", "svn: E000001: Boom\r\nsvn: E000001: Boom\n", 1, "Boom", "E000001"},
        {"five digits stay text", "svn: E15500: short code\n", 1, "E15500: short code", std::nullopt},
        {"only a W code", "svn: warning: W160013: Path not found\n", 1, "Path not found", "W160013"},
        {"empty", "", 1, "svn exited with status 1.", std::nullopt},
        {"blank lines only", " \n\t\n\r\n", 3, "svn exited with status 3.", std::nullopt},
        {"launch failure", "svn: Couldn't run /x/svn: No such file or directory", -1,
         "Couldn't run /x/svn: No such file or directory", std::nullopt},
        {"every line break", QString::fromUtf16(u"svn: a\u2028svn: b\u0085c\vd\fe"), 1, "a b c d e", std::nullopt},
        // Trimmed first, so a code with nothing after it is no code.
        {"code needs text after it", "svn: E170013: ", 1, "E170013:", std::nullopt},
        {"out of date", "svn: E155011: File '/a' is out of date\n", 1,
         "Your working copy is out of date. Update, then commit again. (File '/a' is out of date)", "E155011"},
        {"conflict phrase", "svn: E200000: Aborting commit: '/a' remains in conflict\n", 1,
         "A file is still in conflict. Resolve it, then try again. (Aborting commit: '/a' remains in conflict)",
         "E200000"},
        {"locked", "svn: E155004: Run 'svn cleanup'\n", 1,
         "The working copy is locked, usually by an svn command that was interrupted. Run svn cleanup in it, then try "
         "again. (Run 'svn cleanup')",
         "E155004"},
        {"older copy", "svn: E155036: old\n", 1,
         "This working copy was made by an older Subversion. Run svn upgrade in it, then try again. (old)", "E155036"},
        {"newer copy", "svn: E155021: new\n", 1,
         "This working copy was made by a newer Subversion than the svn Orvel found. Update svn (sudo apt install "
         "--only-upgrade subversion). (new)",
         "E155021"},
        {"unreachable", "svn: E670008: nodename nor servname\n", 1,
         "Subversion could not reach the repository server. (nodename nor servname)", "E670008"},
    };
    for (const Case& c : cases) {
        // The status shows up in the message just for blank output: 3 gives "svn exited with
        // status 3.", while the -1 of the launch failure leaves the text as it was.
        const SVNError e = SVNError::fromRun(c.stderr, c.status);
        EXPECT_EQ(e.message, c.message) << c.name;
        EXPECT_EQ(e.code, c.code) << c.name;
    }
}

}  // namespace svn_error_test
