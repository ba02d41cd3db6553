// The SMB backend without a server: the path rule, the URL builder and the failure sentences.
#include "smb/smb.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace xfer_smb_unit_test {

using namespace qx::xfer;

// Checks the backend's pure functions with tables and single cases: splitting a share path,
// spotting a parent step, building a URL and turning an error into a sentence with a hint. Nothing
// here dials or keeps state, so rows are independent and can be added in any order. In the table
// tests a failing row names itself in the message.
TEST(SmbPaths, SeparatorsCollapseAndRootForms) {
    const struct {
        const char* path;
        const char* joined;
    } cases[] = {
        {"", ""},
        {"/", ""},
        {"\\", ""},
        {"//\\\\/", ""},
        {"/docs/2024/", "docs\\2024"},
        {"docs\\2024", "docs\\2024"},
        {"\\docs//2024\\\\report.txt", "docs\\2024\\report.txt"},
        {"a b/c%d", "a b\\c%d"},
    };
    // A run of separators of either kind counts as one, and those at the ends vanish. So
    // \docs//2024\\report.txt has three pieces, joined again by single backslashes. A percent sign
    // passes through unchanged, since encoding is left to smbUrl.
    for (const auto& c : cases) EXPECT_EQ(smbPath(c.path), c.joined) << c.path;
}

TEST(SmbPaths, AParentSegmentInEitherSeparatorFormIsFound) {
    // The path is judged segment by segment, split at both separators: a/\../b gives a, .. and b,
    // and the middle one counts.
    for (const char* up : {"..", "/..", "../x", "a/../b", "a\\..\\b", "a/..", "\\..\\", "a//..//b", "a/\\../b"})
        EXPECT_TRUE(smbPathStepsUp(up)) << up;
    // A segment must be exactly two dots. The one in "a/.. /b" is two dots and a space, and "..."
    // has a dot too many, so both pass as ordinary names.
    for (const char* fine : {"", "/", "a..b", "..a", "a..", "...", "./x", "a/./b", ". .", "a/.. /b"})
        EXPECT_FALSE(smbPathStepsUp(fine)) << fine;
}

// The percent sign is encoded as well, so "a%2Fb" becomes "a%252Fb" and decodes to the same
// literal name, not to a path with a slash in it. Separators in the path split it and come out as
// forward slashes.
TEST(SmbPaths, UrlEncodesEachPieceAndDefaultsThePort) {
    EXPECT_EQ(smbPort(0), 445);
    EXPECT_EQ(smbPort(4450), 4450);
    EXPECT_EQ(smbUrl("fs.example", 0, "files", "").value(), "smb://fs.example:445/files");
    EXPECT_EQ(smbUrl("10.0.0.2", 1445, "Public", "/docs\\2024/").value(), "smb://10.0.0.2:1445/Public/docs/2024");
    // Delimiters a URL parser would read stay inside their piece.
    EXPECT_EQ(smbUrl("h", 445, "my share", "a%2Fb/c?d#e;f@g:h").value(),
              "smb://h:445/my%20share/a%252Fb/c%3Fd%23e%3Bf%40g%3Ah");
    // An IPv6 address is bracketed so that its colons are not taken for the one before the port.
    EXPECT_EQ(smbUrl("::1", 445, "s", "x").value(), "smb://[::1]:445/s/x");
    // A host is refused and not encoded: its slash would start the path, and its @ would turn the
    // front part into a user name.
    EXPECT_FALSE(smbUrl("host/evil", 445, "s", ""));
    EXPECT_FALSE(smbUrl("user@host", 445, "s", ""));
    EXPECT_FALSE(smbUrl("", 445, "s", ""));
}

TEST(SmbExplain, ErrnoAndStatusWordsGiveTheSentences) {
    // The same errno can mean different things by stage: ENOENT is a missing share at the mount
    // and a missing file elsewhere, and EACCES is a refused sign-in or a denied action. A status
    // word in the text decides when errno is 0, and also beats errno, as in the locked-out row,
    // where EACCES alone would give "Sign-in was refused". An error that fits no rule keeps its
    // own text and has no hint.
    const struct {
        int err;
        std::string_view stage;
        const char* text;
        const char* sentence;
        const char* hint;
    } cases[] = {
        {ENOENT, "list", "smb list", "No such file or folder", ""},
        {ENOENT, kSmbStageMount, "smb mount", "No such share", "The server does not have a share by that name."},
        {0, "", "NT_STATUS_OBJECT_NAME_NOT_FOUND", "No such file or folder", ""},
        {EEXIST, "mkdir", "smb mkdir", "That name already exists", ""},
        {ENOTEMPTY, "remove", "smb remove", "The folder is not empty", ""},
        {EBUSY, "open", "smb open", "The file is in use", "Another program on the server has it open."},
        {ETXTBSY, "open", "smb open", "The file is in use", "Another program on the server has it open."},
        {ENOSPC, "write", "smb write", "The server is out of space", ""},
        {EACCES, kSmbStageSignIn, "smb sign-in", "Sign-in was refused",
         "Check the username and password. If the account belongs to a domain, enter the domain too."},
        {EPERM, kSmbStageSignIn, "smb sign-in", "Sign-in was refused",
         "Check the username and password. If the account belongs to a domain, enter the domain too."},
        {0, "", "NT_STATUS_LOGON_FAILURE", "Sign-in was refused",
         "Check the username and password. If the account belongs to a domain, enter the domain too."},
        {EACCES, kSmbStageSignIn, "NT_STATUS_ACCOUNT_LOCKED_OUT", "That account cannot sign in",
         "The server reports the account as locked or disabled."},
        {0, "", "NT_STATUS_ACCOUNT_DISABLED", "That account cannot sign in",
         "The server reports the account as locked or disabled."},
        {0, "", "NT_STATUS_PASSWORD_EXPIRED", "That password has expired", "Change it on the server, then reconnect."},
        {EACCES, "write", "smb write", "Access denied",
         "The account signed in but is not allowed to do that here. A guest or read-only share cannot be written to."},
        {EACCES, kSmbStageMount, "smb mount", "Access denied",
         "The account signed in but is not allowed to do that here. A guest or read-only share cannot be written to."},
        {0, "", "NT_STATUS_BAD_NETWORK_NAME", "No such share", "The server does not have a share by that name."},
        {ETIMEDOUT, "read", "smb read", "The server did not respond in time",
         "Check the address and that port 445 is reachable."},
        {ECONNREFUSED, "", "dial", "The server refused the connection",
         "Check that file sharing is on and that port 445 is open."},
        {0, "", "dial tcp: lookup nonexistent.invalid: no such host", "That server could not be found",
         "Check the address."},
        {ECONNABORTED, kSmbStageSignIn, "smb sign-in", "That server needs SMB1",
         "Orvel speaks SMB2 and SMB3. SMB1 is disabled by default on current systems because it is insecure."},
        {EPROTONOSUPPORT, kSmbStageSignIn, "smb sign-in", "That server needs SMB1",
         "Orvel speaks SMB2 and SMB3. SMB1 is disabled by default on current systems because it is insecure."},
        {ENOTSUP, kSmbStageSignIn, "smb sign-in", "That server needs SMB1",
         "Orvel speaks SMB2 and SMB3. SMB1 is disabled by default on current systems because it is insecure."},
        // Past the sign-in, an unsupported call is not a protocol verdict.
        {ENOTSUP, "rename", "something odd", "something odd", ""},
    };
    for (const auto& c : cases) {
        const qx::Error e(c.text, c.err, qx::Cause::None, std::string(c.stage));
        // No port is passed, so the hints speak of 445.
        const Explained x = explainSMB(e);
        EXPECT_EQ(x.sentence, c.sentence) << c.text << " errno " << c.err << " at " << c.stage;
        EXPECT_EQ(x.hint, c.hint) << c.text << " errno " << c.err << " at " << c.stage;
    }
}

}  // namespace xfer_smb_unit_test
