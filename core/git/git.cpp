// The git family's frame: start-up, opening, replies, file-argument checks, safe file access.
#include "git/git.h"
#include "git/git_loose.h"

#include "guard.h"
#include "library_loader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::git {

namespace {

// The function-local static is built at first use, so the name exists no matter which translation
// unit asks for it first. The loader reads it here and setGitLibraryForTesting replaces it here.
LibraryName& gitLibraryName() {
    static LibraryName name("libgit2.so.1.5");
    return name;
}

void resolveGit(LibraryLoader& library, GitApi& a) {
    library.resolve(a.attr_get, "git_attr_get");
    library.resolve(a.blame_file, "git_blame_file");
    library.resolve(a.blame_free, "git_blame_free");
    library.resolve(a.blame_get_hunk_byindex, "git_blame_get_hunk_byindex");
    library.resolve(a.blame_get_hunk_count, "git_blame_get_hunk_count");
    library.resolve(a.blob_create_from_buffer, "git_blob_create_from_buffer");
    library.resolve(a.blob_free, "git_blob_free");
    library.resolve(a.blob_lookup, "git_blob_lookup");
    library.resolve(a.blob_rawcontent, "git_blob_rawcontent");
    library.resolve(a.blob_rawsize, "git_blob_rawsize");
    library.resolve(a.branch_create, "git_branch_create");
    library.resolve(a.branch_upstream, "git_branch_upstream");
    library.resolve(a.branch_upstream_merge, "git_branch_upstream_merge");
    library.resolve(a.branch_upstream_remote, "git_branch_upstream_remote");
    library.resolve(a.buf_dispose, "git_buf_dispose");
    library.resolve(a.checkout_tree, "git_checkout_tree");
    library.resolve(a.commit_amend, "git_commit_amend");
    library.resolve(a.commit_author, "git_commit_author");
    library.resolve(a.commit_create, "git_commit_create");
    library.resolve(a.commit_free, "git_commit_free");
    library.resolve(a.commit_id, "git_commit_id");
    library.resolve(a.commit_lookup, "git_commit_lookup");
    library.resolve(a.commit_message, "git_commit_message");
    library.resolve(a.commit_message_raw, "git_commit_message_raw");
    library.resolve(a.commit_parent, "git_commit_parent");
    library.resolve(a.commit_parent_id, "git_commit_parent_id");
    library.resolve(a.commit_parentcount, "git_commit_parentcount");
    library.resolve(a.commit_tree, "git_commit_tree");
    library.resolve(a.commit_tree_id, "git_commit_tree_id");
    library.resolve(a.config_delete_multivar, "git_config_delete_multivar");
    library.resolve(a.config_free, "git_config_free");
    library.resolve(a.config_get_bool, "git_config_get_bool");
    library.resolve(a.config_get_multivar_foreach, "git_config_get_multivar_foreach");
    library.resolve(a.config_get_path, "git_config_get_path");
    library.resolve(a.config_get_string_buf, "git_config_get_string_buf");
    library.resolve(a.config_iterator_free, "git_config_iterator_free");
    library.resolve(a.config_iterator_new, "git_config_iterator_new");
    library.resolve(a.config_next, "git_config_next");
    library.resolve(a.config_open_default, "git_config_open_default");
    library.resolve(a.config_open_level, "git_config_open_level");
    library.resolve(a.config_open_ondisk, "git_config_open_ondisk");
    library.resolve(a.credential_ssh_key_from_agent, "git_credential_ssh_key_from_agent");
    library.resolve(a.credential_username_new, "git_credential_username_new");
    library.resolve(a.credential_userpass_plaintext_new, "git_credential_userpass_plaintext_new");
    library.resolve(a.diff_buffers, "git_diff_buffers");
    library.resolve(a.diff_find_similar, "git_diff_find_similar");
    library.resolve(a.diff_free, "git_diff_free");
    library.resolve(a.diff_get_delta, "git_diff_get_delta");
    library.resolve(a.diff_num_deltas, "git_diff_num_deltas");
    library.resolve(a.diff_tree_to_index, "git_diff_tree_to_index");
    library.resolve(a.diff_tree_to_tree, "git_diff_tree_to_tree");
    library.resolve(a.error_clear, "git_error_clear");
    library.resolve(a.error_last, "git_error_last");
    library.resolve(a.error_set_str, "git_error_set_str");
    library.resolve(a.filter_list_apply_to_buffer, "git_filter_list_apply_to_buffer");
    library.resolve(a.filter_list_free, "git_filter_list_free");
    library.resolve(a.filter_list_load, "git_filter_list_load");
    library.resolve(a.graph_descendant_of, "git_graph_descendant_of");
    library.resolve(a.ignore_add_rule, "git_ignore_add_rule");
    library.resolve(a.ignore_path_is_ignored, "git_ignore_path_is_ignored");
    library.resolve(a.index_add, "git_index_add");
    library.resolve(a.index_add_all, "git_index_add_all");
    library.resolve(a.index_add_bypath, "git_index_add_bypath");
    library.resolve(a.index_entrycount, "git_index_entrycount");
    library.resolve(a.index_find_prefix, "git_index_find_prefix");
    library.resolve(a.index_free, "git_index_free");
    library.resolve(a.index_get_byindex, "git_index_get_byindex");
    library.resolve(a.index_get_bypath, "git_index_get_bypath");
    library.resolve(a.index_has_conflicts, "git_index_has_conflicts");
    library.resolve(a.index_read, "git_index_read");
    library.resolve(a.index_remove_bypath, "git_index_remove_bypath");
    library.resolve(a.index_remove_directory, "git_index_remove_directory");
    library.resolve(a.index_write, "git_index_write");
    library.resolve(a.index_write_tree, "git_index_write_tree");
    library.resolve(a.libgit2_init, "git_libgit2_init");
    library.resolve(a.merge_file, "git_merge_file");
    library.resolve(a.merge_file_result_free, "git_merge_file_result_free");
    library.resolve(a.libgit2_opts, "git_libgit2_opts");
    library.resolve(a.object_free, "git_object_free");
    library.resolve(a.object_lookup, "git_object_lookup");
    library.resolve(a.object_type, "git_object_type");
    library.resolve(a.odb_free, "git_odb_free");
    library.resolve(a.odb_hash, "git_odb_hash");
    library.resolve(a.odb_hashfile, "git_odb_hashfile");
    library.resolve(a.odb_init_backend, "git_odb_init_backend");
    library.resolve(a.odb_object_data, "git_odb_object_data");
    library.resolve(a.odb_add_alternate, "git_odb_add_alternate");
    library.resolve(a.odb_add_backend, "git_odb_add_backend");
    library.resolve(a.odb_backend_data_alloc, "git_odb_backend_data_alloc");
    library.resolve(a.odb_backend_data_free, "git_odb_backend_data_free");
    library.resolve(a.odb_get_backend, "git_odb_get_backend");
    library.resolve(a.odb_num_backends, "git_odb_num_backends");
    library.resolve(a.odb_object_free, "git_odb_object_free");
    library.resolve(a.odb_object_size, "git_odb_object_size");
    library.resolve(a.odb_object_type, "git_odb_object_type");
    library.resolve(a.odb_open_wstream, "git_odb_open_wstream");
    library.resolve(a.odb_read, "git_odb_read");
    library.resolve(a.odb_read_header, "git_odb_read_header");
    library.resolve(a.odb_stream_finalize_write, "git_odb_stream_finalize_write");
    library.resolve(a.odb_stream_free, "git_odb_stream_free");
    library.resolve(a.odb_stream_write, "git_odb_stream_write");
    library.resolve(a.oid_cpy, "git_oid_cpy");
    library.resolve(a.oid_equal, "git_oid_equal");
    library.resolve(a.oid_fromraw, "git_oid_fromraw");
    library.resolve(a.oid_fromstrn, "git_oid_fromstrn");
    library.resolve(a.oid_tostr, "git_oid_tostr");
    library.resolve(a.reference_delete, "git_reference_delete");
    library.resolve(a.reference_free, "git_reference_free");
    library.resolve(a.reference_is_branch, "git_reference_is_branch");
    library.resolve(a.reference_iterator_free, "git_reference_iterator_free");
    library.resolve(a.reference_iterator_glob_new, "git_reference_iterator_glob_new");
    library.resolve(a.reference_lookup, "git_reference_lookup");
    library.resolve(a.reference_name, "git_reference_name");
    library.resolve(a.reference_name_to_id, "git_reference_name_to_id");
    library.resolve(a.reference_next, "git_reference_next");
    library.resolve(a.reference_peel, "git_reference_peel");
    library.resolve(a.reference_shorthand, "git_reference_shorthand");
    library.resolve(a.remote_connect, "git_remote_connect");
    library.resolve(a.remote_fetch, "git_remote_fetch");
    library.resolve(a.remote_free, "git_remote_free");
    library.resolve(a.remote_lookup, "git_remote_lookup");
    library.resolve(a.remote_ls, "git_remote_ls");
    library.resolve(a.remote_pushurl, "git_remote_pushurl");
    library.resolve(a.remote_update_tips, "git_remote_update_tips");
    library.resolve(a.remote_upload, "git_remote_upload");
    library.resolve(a.remote_url, "git_remote_url");
    library.resolve(a.repository_commondir, "git_repository_commondir");
    library.resolve(a.repository_config, "git_repository_config");
    library.resolve(a.repository_config_snapshot, "git_repository_config_snapshot");
    library.resolve(a.repository_free, "git_repository_free");
    library.resolve(a.repository_hashfile, "git_repository_hashfile");
    library.resolve(a.repository_head, "git_repository_head");
    library.resolve(a.repository_head_unborn, "git_repository_head_unborn");
    library.resolve(a.repository_index, "git_repository_index");
    library.resolve(a.repository_is_bare, "git_repository_is_bare");
    library.resolve(a.repository_is_shallow, "git_repository_is_shallow");
    library.resolve(a.repository_mergehead_foreach, "git_repository_mergehead_foreach");
    library.resolve(a.repository_message, "git_repository_message");
    library.resolve(a.repository_odb, "git_repository_odb");
    library.resolve(a.repository_open_ext, "git_repository_open_ext");
    library.resolve(a.repository_path, "git_repository_path");
    library.resolve(a.repository_set_head, "git_repository_set_head");
    library.resolve(a.repository_state, "git_repository_state");
    library.resolve(a.repository_workdir, "git_repository_workdir");
    library.resolve(a.reset, "git_reset");
    library.resolve(a.revparse_single, "git_revparse_single");
    library.resolve(a.revwalk_free, "git_revwalk_free");
    library.resolve(a.revwalk_new, "git_revwalk_new");
    library.resolve(a.revwalk_next, "git_revwalk_next");
    library.resolve(a.revwalk_push, "git_revwalk_push");
    library.resolve(a.revwalk_sorting, "git_revwalk_sorting");
    library.resolve(a.signature_default, "git_signature_default");
    library.resolve(a.signature_free, "git_signature_free");
    library.resolve(a.signature_from_buffer, "git_signature_from_buffer");
    library.resolve(a.status_byindex, "git_status_byindex");
    library.resolve(a.status_list_entrycount, "git_status_list_entrycount");
    library.resolve(a.status_list_free, "git_status_list_free");
    library.resolve(a.status_list_new, "git_status_list_new");
    library.resolve(a.tag_create, "git_tag_create");
    library.resolve(a.tag_create_lightweight, "git_tag_create_lightweight");
    library.resolve(a.tag_delete, "git_tag_delete");
    library.resolve(a.tag_free, "git_tag_free");
    library.resolve(a.tag_tagger, "git_tag_tagger");
    library.resolve(a.tag_target_id, "git_tag_target_id");
    library.resolve(a.transaction_commit, "git_transaction_commit");
    library.resolve(a.transaction_free, "git_transaction_free");
    library.resolve(a.transaction_lock_ref, "git_transaction_lock_ref");
    library.resolve(a.transaction_new, "git_transaction_new");
    library.resolve(a.transaction_set_symbolic_target, "git_transaction_set_symbolic_target");
    library.resolve(a.transaction_set_target, "git_transaction_set_target");
    library.resolve(a.tree_entry_byname, "git_tree_entry_byname");
    library.resolve(a.tree_entry_bypath, "git_tree_entry_bypath");
    library.resolve(a.tree_entry_byindex, "git_tree_entry_byindex");
    library.resolve(a.tree_entry_filemode_raw, "git_tree_entry_filemode_raw");
    library.resolve(a.tree_entry_free, "git_tree_entry_free");
    library.resolve(a.tree_entry_id, "git_tree_entry_id");
    library.resolve(a.tree_entry_name, "git_tree_entry_name");
    library.resolve(a.tree_entry_type, "git_tree_entry_type");
    library.resolve(a.tree_entrycount, "git_tree_entrycount");
    library.resolve(a.tree_free, "git_tree_free");
    library.resolve(a.tree_id, "git_tree_id");
    library.resolve(a.tree_lookup, "git_tree_lookup");
}

// Runs after the symbols are bound, because libgit2 needs its init call before any other use. It
// goes through the table passed in, not through lg(), since lg() asks gitLibrary(), which is still
// loading at this point.
std::optional<Error> startGit(LibraryLoader&, GitApi& a) {
    a.libgit2_init();
    return {};
}

}  // namespace

// Holds the one result that everything else in this namespace reaches libgit2 through. The file
// name is looked up inside the lambda, so it is read when the load happens and not when the
// process starts.
const Result<const GitApi*>& gitLibrary() {
    return loadLibraryOnce<GitApi>([] { return libraryFile("libgit2", gitLibraryName().get()); }, resolveGit, startGit);
}

// Shorthand for code that runs once the library is known to be there. openRepo tests gitLibrary()
// first and turns a failed load into an ordinary error; a caller that skips such a test fails the
// check here instead.
const GitApi& lg() {
    const auto& loaded = gitLibrary();
    // The ternary keeps error() from being asked of a result that holds a value.
    QX_CHECK(loaded.ok(), loaded.ok() ? "" : loaded.error().message().c_str());
    return *loaded.value();
}

// Must be called before gitLibrary() first loads, because the loader's lambda is what reads the
// name.
void setGitLibraryForTesting(std::string name) { gitLibraryName().set(std::move(name)); }

// Forces the load early. The outcome is dropped on purpose: it stays in gitLibrary()'s result, and
// openRepo reports it to the user.
void initLibgit2() { (void)gitLibrary(); }

std::string scrubUrlCredentials(std::string text) {
    size_t from = 0;
    for (size_t at = text.find("://", from); at != std::string::npos; at = text.find("://", from)) {
        const size_t start = at + 3;
        // The scan covers only the part between "://" and the first character that ends it: a
        // slash, query, fragment, quote, angle bracket or blank. An "@" later in the path or in
        // the surrounding sentence is therefore left alone.
        size_t end = start;
        while (end < text.size()) {
            const char c = text[end];
            if (c == '/' || c == '?' || c == '#' || c == '\'' || c == '"' || c == '<' || c == '>' || c == ' ' ||
                c == '\t' || c == '\r' || c == '\n' || c == '`')
                break;
            ++end;
        }
        // The last "@" counts, so a password that contains one is covered whole: in "u:p@q@host"
        // everything before "@host" goes. When nothing follows "://", end equals start, and the
        // range test on the next line rejects whatever rfind finds.
        const size_t atSign = text.rfind('@', end == start ? start : end - 1);
        if (atSign != std::string::npos && atSign >= start && atSign < end) {
            text.replace(start, atSign - start, "xxxxx");
            // Moves to where the host part ends after the replacement. In the "bob:pw" example
            // start is 8, atSign 14 and end 19, so from becomes 8 + 5 + 5 = 18, the slash after
            // "host" in the new text. Resuming there means the loop does not look at its own
            // output again.
            from = start + 5 + (end - atSign);
        } else {
            from = end;
        }
    }
    return text;
}

// Reads libgit2's last error, so it has to run before another libgit2 call or error_clear replaces
// that state. With no message set, code -3 gives "git error -3". The text is scrubbed because
// messages about remotes may quote the URL.
std::string lastErrorText(int code) {
    const git_error* e = lg().error_last();
    std::string text = e && e->message ? std::string(e->message) : "git error " + std::to_string(code);
    return scrubUrlCredentials(std::move(text));
}

Error lastError(int code) { return Error(lastErrorText(code)); }

namespace {

// Gives the absolute path with links followed, or an empty string when realpath fails, for example
// on a missing file. Callers must treat empty as a refusal, because it would not compare as a
// path.
std::string resolved(const std::string& path) {
    char* p = ::realpath(path.c_str(), nullptr);
    if (!p) return {};
    std::string out(p);
    std::free(p);
    return out;
}

// Compares by whole path segments: with root "/work", "/work/a" is inside, while "/workshop" is
// not, because the character after the prefix must be a slash. Both arguments need to be resolved
// already, as links and ".." are not looked at here.
bool insideRoot(const std::string& root, const std::string& path) {
    if (path == root) return true;
    // A root of "/" already ends in the separator, so the general test below would look for a
    // second slash and turn down "/etc".
    if (root == "/") return !path.empty() && path.front() == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

namespace {

// Held shared by every open, and alone while owner checks are off for one open.
std::shared_mutex ownerCheckMu;

// Whether the user's or the system's git configuration trusts every repository
// (safe.directory = *), read as git reads the list: an empty value clears what came before.
// A folder named there exactly is honoured by libgit2 itself.
bool everyFolderTrusted() {
    // No readable configuration means no wildcard, so the answer falls back to false.
    git_config* raw = nullptr;
    if (lg().config_open_default(&raw) < 0) {
        lg().error_clear();
        return false;
    }
    ConfigPtr config(raw);
    bool all = false;
    lg().config_get_multivar_foreach(
        raw, "safe.directory", nullptr,
        [](const git_config_entry* e, void* payload) {
            // An entry written without "=" has a null value and is treated like an empty one. The
            // list is order-dependent: "*" then "" ends false, "" then "*" ends true, and "*" then
            // "/a" stays true because other values change nothing.
            const std::string_view value = e->value ? e->value : "";
            if (value.empty())
                *static_cast<bool*>(payload) = false;
            else if (value == "*")
                *static_cast<bool*>(payload) = true;
            // Zero tells libgit2 to go on, which is needed because a later entry can still
            // overturn the answer.
            return 0;
        },
        &all);
    // The return value of the walk is not used: without a safe.directory entry nothing touches the
    // flag. Clearing keeps the error from showing up later as the reason for something else.
    lg().error_clear();
    return all;
}

// A working tree or git folder owned by someone else than the user running the app.
bool ownedByAnother(const std::string& path) {
    // Checks the folder and its ".git", and one foreign owner is enough. An entry that cannot be
    // read by stat is passed over, so a folder without ".git" is judged by its own owner alone.
    struct stat st {};
    for (const std::string& p : {path, path + "/.git"})
        if (::stat(p.c_str(), &st) == 0 && st.st_uid != ::geteuid()) return true;
    return false;
}

}  // namespace

// Opens the repository whose top folder is exactly the given path and returns it with its resolved
// folders. checkWorkPath relies on root, gitDir and commonDir being resolved here, since it
// compares them as plain text.
Result<Repo> openRepo(const std::string& path) {
    if (!gitLibrary()) return gitLibrary().error();
    const std::string notRepo = "could not find repository at '" + path + "'";
    if (path.empty()) return Error(notRepo);
    git_repository* raw = nullptr;
    int rc = 0;
    {
        // The owner check is a process-wide switch in libgit2. Holding the lock shared lets
        // ordinary opens run side by side, but never while the branch below has the check turned
        // off.
        std::shared_lock lock(ownerCheckMu);
        rc = lg().repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    }
    // libgit2 words a refused owner as a missing setting, or as not owned, and knows no "*".
    if (rc < 0 && (rc == GIT_EOWNER || lastErrorText(rc).find("safe.directory") != std::string::npos) &&
        ownedByAnother(path)) {
        // Reached only when the open failed over ownership and the owner really differs. The
        // configuration is read before the exclusive lock is taken, so other opens are held up
        // just for the retry.
        if (!everyFolderTrusted())
            return Error("detected dubious ownership in repository at '" + path +
                         "'; to trust it, add it to safe.directory in the git configuration "
                         "(git config --global --add safe.directory '" +
                         path + "')");
        // Waits for the opens in progress and holds back new ones, so the switched-off check
        // applies to this one path only.
        std::unique_lock lock(ownerCheckMu);
        lg().libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
        rc = lg().repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
        // Turned on again before the lock is released and whatever rc is; otherwise later opens
        // would run without the owner check.
        lg().libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 1);
    }
    // Takes ownership ahead of the checks that follow, so each early return frees the repository.
    RepoPtr repo(raw);
    if (rc < 0) return lastError(rc);
    const char* workdir = lg().repository_workdir(raw);
    // A bare repository has no files to work on, so it is reported in the same words as no
    // repository at all.
    if (lg().repository_is_bare(raw) || !workdir) return Error(notRepo);
    const std::string top = resolved(workdir);
    // Both sides are resolved, so a path that reaches the top folder through a link is accepted.
    // "/w/.git" can be opened too, but its top is "/w", so it is refused here.
    if (top.empty() || top != resolved(path)) return Error(notRepo);
    std::string gitDir = resolved(lg().repository_path(raw));
    std::string commonDir = resolved(lg().repository_commondir(raw));
    if (gitDir.empty()) return Error(notRepo);
    // In a linked worktree the git folder holds that worktree's own state, and the common folder
    // holds the objects and refs shared by all worktrees. Elsewhere the two are the same, which is
    // also the fallback.
    if (commonDir.empty()) commonDir = gitDir;
    // Objects belong to the common folder, so the path is built from commonDir; with gitDir a
    // linked worktree would look in a folder that holds no objects.
    if (auto failed = addLooseReader(raw, commonDir + "/objects")) return *failed;
    return Repo{std::move(repo), top, std::move(gitDir), std::move(commonDir)};
}

// The failure counterpart of gitMessage: both set "ok", so a reader can test that one key before
// looking for "error" or "message".
std::string gitError(std::string_view text) {
    nlohmann::json reply = nlohmann::json::object();
    reply["error"] = std::string(text);
    reply["ok"] = false;
    return encodeMap(reply);
}

std::string gitMessage(std::string_view text) {
    nlohmann::json reply = nlohmann::json::object();
    reply["message"] = std::string(text);
    reply["ok"] = true;
    return encodeMap(reply);
}

std::string gitOK() { return gitOKResult(true, "", "").encode(); }

// Adds the fields in a fixed order: ok, hash, error. gitOK passes empty texts for the last two.
Record gitOKResult(bool ok, std::string_view hash, std::string_view error) {
    Record r;
    r.add("ok", ok).addNonEmpty("hash", hash).addNonEmpty("error", error);
    return r;
}

namespace {
std::shared_mutex systemConfigMu;
std::string systemConfig = "/etc/gitconfig";
}  // namespace

// The fallback is returned when the configuration cannot be opened, when the name is not set and
// when its value does not read as a boolean, so a caller cannot tell these apart.
bool repoConfigBool(git_repository* repo, const char* name, bool fallback) {
    git_config* raw = nullptr;
    int value = 0;
    // A snapshot gives one consistent view, unaffected by a configuration file being rewritten
    // during the read.
    if (lg().repository_config_snapshot(&raw, repo) == 0) {
        ConfigPtr config(raw);
        if (lg().config_get_bool(&value, raw, name) == 0) fallback = value != 0;
    }
    // A setting that is not there counts as an error in libgit2, yet is an ordinary case here, so
    // the message is dropped.
    lg().error_clear();
    return fallback;
}

// Returns a copy, made while the lock is held; a reference would outlive the lock and could be
// read while setSystemConfigPath changes the string.
std::string systemConfigPath() {
    std::shared_lock lock(systemConfigMu);
    return systemConfig;
}

void setSystemConfigPath(std::string path) {
    std::unique_lock lock(systemConfigMu);
    systemConfig = std::move(path);
}

// Asks libgit2 for its search path for the global level and keeps the first folder of the list:
// "/home/u:/other" gives "/home/u" where the separator is a colon. Empty means that libgit2 gave
// no path.
std::string globalConfigFolder() {
    git_buf buf = GIT_BUF_INIT;
    std::string out;
    if (lg().libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, &buf) == 0 && buf.ptr) out = buf.ptr;
    // Runs on failure as well; the buffer began as GIT_BUF_INIT, so disposing of it is valid even
    // if nothing was written.
    lg().buf_dispose(&buf);
    const size_t sep = out.find(GIT_PATH_LIST_SEPARATOR);
    if (sep != std::string::npos) out.resize(sep);
    return out;
}

// ---- file arguments ----------------------------------------------------------------------

std::string outsideText(std::string_view file) { return "path is outside the working tree: " + std::string(file); }

// Judges the text alone and does not touch the disk; checkWorkPath adds the checks that need it.
// Names are compared by whole segment, so "a/../b" and "x/.git/config" are refused, while "a..b"
// and ".gitignore" pass.
bool plainRelativePath(std::string_view file) {
    // A zero byte has to be refused because the system calls take C strings: they would stop at it
    // and act on a shorter path than the one checked.
    if (file.empty() || file.front() == '/' || file.find('\0') != std::string_view::npos) return false;
    size_t from = 0;
    // The bound includes size() so that the segment after a trailing slash is visited too. For
    // "a/" the second round starts at 2, sees an empty segment and ends with from at 3.
    while (from <= file.size()) {
        size_t slash = file.find('/', from);
        if (slash == std::string_view::npos) slash = file.size();
        const std::string_view seg = file.substr(from, slash - from);
        if (seg == ".." || seg == ".git") return false;
        from = slash + 1;
    }
    return true;
}

// Checks the folders leading to the file, not the file itself, which may be missing or may be a
// link. Code that later opens the full path must decide on its own how to treat a link in the last
// place.
Result<WorkPath> checkWorkPath(const Repo& repo, std::string_view file) {
    if (!plainRelativePath(file)) return Error(outsideText(file));
    const std::string& root = repo.root;
    const std::string rel(file);
    const size_t last = rel.rfind('/');
    // A name without a slash lies directly in the top folder, which openRepo has already resolved,
    // so there is no parent to check.
    if (last != std::string::npos) {
        // The parents that exist, resolved through any link, must stay inside the top folder;
        // past the first missing one nothing exists that could lead elsewhere.
        std::string probe = root, existing = root;
        size_t from = 0;
        // Builds one parent per round: for "a/b/c.txt" last is 3, and the rounds probe root/a and
        // root/a/b. The last one that exists is kept in existing.
        while (from < last) {
            size_t slash = rel.find('/', from);
            if (slash == std::string::npos || slash > last) slash = last;
            probe += '/';
            probe.append(rel, from, slash - from);
            from = slash + 1;
            struct stat st {};
            // lstat sees a dangling link as existing, so the link becomes existing and is resolved
            // below, where realpath fails and the path is refused. With stat it would look like a
            // missing folder and pass.
            if (::lstat(probe.c_str(), &st) != 0) break;
            existing = probe;
            // Nothing can lie below a plain file, so the walk stops; the path is not refused for
            // that here, and the later file operation reports it.
            if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) break;
        }
        const std::string real = resolved(existing);
        if (real.empty() || !insideRoot(root, real)) return Error(outsideText(file));
        // The git folder lies inside the top folder too; a link may lead into it under another name.
        if (insideRoot(repo.gitDir, real) || insideRoot(repo.commonDir, real)) return Error(outsideText(file));
        // A folder below the top that holds a ".git" is another repository's work tree.
        for (size_t at = root.size() + 1; at <= real.size(); ++at) {
            // Stops only at segment ends. With root "/w" and real "/w/a/b", at starts at 3 and the
            // tests fall on "/w/a" and "/w/a/b". The top folder is skipped, as its own ".git" is
            // expected.
            if (at != real.size() && real[at] != '/') continue;
            struct stat st {};
            if (::lstat((real.substr(0, at) + "/.git").c_str(), &st) != 0) continue;
            // existing is the path as spelled and real is where it leads. If they differ, a link
            // led into the other repository, which counts as outside; if they match, the user
            // named a folder of a submodule directly and gets the more exact message.
            if (real != existing) return Error(outsideText(file));
            return Error("path is inside a submodule: " + rel);
        }
    }
    return WorkPath{rel, root + "/" + rel};
}

// Combines openRepo and checkWorkPath, in that order because the check needs the resolved root. A
// path that does not exist is accepted, so deleted or new files can be named.
Result<RepoFile> openRepoFile(const std::string& repoPath, std::string_view file, bool anyKind) {
    auto opened = openRepo(repoPath);
    if (!opened) return opened.error();
    auto path = checkWorkPath(opened.value(), file);
    if (!path) return path.error();
    struct stat st {};
    // Devices, sockets and FIFOs are refused unless anyKind is set. Links and folders pass, and so
    // does any path that lstat cannot read.
    if (!anyKind && ::lstat(path.value().full.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) &&
        !S_ISDIR(st.st_mode))
        return Error("not a regular file: " + path.value().rel);
    return RepoFile{std::move(opened.value()), std::move(path.value())};
}

// Takes off one slash only, so "dir/" becomes "dir" and "a//" becomes "a/".
std::string cutTrailingSlash(std::string file) {
    if (!file.empty() && file.back() == '/') file.pop_back();
    return file;
}

namespace {

// Reads a descriptor of a regular file to its end.
std::optional<Error> readAll(int fd, const std::string& path, std::string& out, size_t limit) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno(errno, "read", path);
        }
        if (n == 0) return std::nullopt;
        // Tested before the append, so out never grows past the limit. A file of exactly limit
        // bytes is accepted; one byte more is an error.
        if (out.size() + static_cast<size_t>(n) > limit) return Error("read " + path + ": file too large");
        out.append(buf, static_cast<size_t>(n));
    }
}

// Reads up to `n` bytes (fewer only at the end of the file).
std::optional<Error> readSome(int fd, const std::string& path, std::string& out, size_t n) {
    // The target is relative to what out held on entry, so n counts new bytes. A short read goes
    // round again; only end of file or an error stops it early.
    const size_t want = out.size() + n;
    char buf[8192];
    while (out.size() < want) {
        const ssize_t got = ::read(fd, buf, std::min(sizeof buf, want - out.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno(errno, "read", path);
        }
        if (got == 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return std::nullopt;
}

// A regular file opened without following a link or waiting on a FIFO; -1 with the error.
int openRegular(const std::string& path, struct stat& st, std::optional<Error>& failed) {
    // O_NOFOLLOW makes the open fail on a link in the last place, and O_NONBLOCK returns at once
    // on a FIFO with no writer. The kind is then checked on the descriptor, so it describes the
    // file that was opened even if the name changes meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is turned into an Error before close is called, because close may overwrite it.
        failed = Error::fromErrno(errno, "open", path);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        failed = Error::fromErrno(errno, "stat", path);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        failed = S_ISDIR(st.st_mode) ? Error::fromErrno(EISDIR, "read", path)
                                     : Error("read " + path + ": not a regular file");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Reads a whole regular file. More than limit bytes is an error, not a shortened text;
// readRegularStart is the one that accepts a partial read.
Result<std::string> readRegular(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno(errno, "open", path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, as the close that follows may change errno.
        const int err = errno;
        ::close(fd);
        return Error::fromErrno(err, "stat", path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return Error::fromErrno(EISDIR, "read", path);
        return Error("read " + path + ": not a regular file");
    }
    std::string out;
    // Only a hint to avoid regrowth, capped by the limit. The read itself goes on to the end of
    // the file, so a size that is out of date does no harm.
    out.reserve(std::min(static_cast<size_t>(st.st_size), limit));
    auto failed = readAll(fd, path, out, limit);
    ::close(fd);
    if (failed) return *failed;
    return out;
}

// Gives at most n bytes, and a shorter file is not an error. A caller that must know whether more
// follows has to look at the file's size itself.
Result<std::string> readRegularStart(const std::string& path, size_t n) {
    struct stat st {};
    std::optional<Error> failed;
    const int fd = openRegular(path, st, failed);
    if (fd < 0) return *failed;
    std::string out;
    failed = readSome(fd, path, out, n);
    ::close(fd);
    if (failed) return *failed;
    return out;
}

// Returns what git regards as the content of a path: the bytes of a regular file, or for a link
// the text of its target. The target is not opened, so a dangling link reads well.
Result<std::string> readWorkFile(const std::string& full) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return Error::fromErrno(errno, "open", full);
    if (S_ISLNK(st.st_mode)) {
        // Some file systems report size 0 for a link, hence PATH_MAX as a starting size.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        for (;;) {
            const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
            if (n < 0) return Error::fromErrno(errno, "readlink", full);
            // readlink cuts a long target without saying so, so a full buffer is taken as possibly
            // cut. A 5-byte target starts with a 5-byte buffer, returns 5, doubles the buffer to
            // 10, returns 5 again and is then trimmed to 5.
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    }
    if (S_ISDIR(st.st_mode)) return Error::fromErrno(EISDIR, "read", full);
    if (!S_ISREG(st.st_mode)) return Error("read " + full + ": not a regular file");
    // If the name became a link after the lstat above, this open refuses it instead of following
    // it.
    return readRegular(full, SIZE_MAX);
}

// For callers to whom a missing file and an empty one mean the same; the reason for a failure is
// lost.
std::string workTextOrEmpty(const std::string& full) {
    auto work = readWorkFile(full);
    return work ? std::move(work.value()) : std::string();
}

// Text counts as binary when its first kBinaryProbe bytes hold a zero byte or are not valid UTF-8.
// Bytes beyond the probe are not examined, so a false answer covers the start only.
bool binaryStart(std::string_view text) {
    text = text.substr(0, kBinaryProbe);
    if (text.find('\0') != std::string_view::npos) return true;
    // A multi-byte sequence the probe cut short is judged by what the probe holds of it.
    size_t cut = text.size();
    // Looks back at most three bytes for the lead byte of the last character, since UTF-8 uses up
    // to four. If the probe ends in E2 82, the first two bytes of a three-byte character, back
    // reaches 2, len is 3, and both bytes are left out of the check.
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Applies only when the text fills the probe. A shorter text ends where the file ends, so
        // an unfinished character there is invalid and makes it binary.
        if (len > back && text.size() == kBinaryProbe) cut = text.size() - back;
        break;
    }
    return !validUtf8(text.substr(0, cut));
}

// Tries the start first, which settles many binary files without scanning all of the text, and
// then validates the whole.
bool binaryText(std::string_view text) { return binaryStart(text) || !validUtf8(text); }

// Reads no more than the answer needs: the start, then the rest only if the file looks like text
// and fits the limit. When binary or tooLarge is set, text holds just that start and must not be
// used as the content.
Result<WorkText> readWorkForDiff(const std::string& full, size_t limit) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return Error::fromErrno(errno, "open", full);
    if (!S_ISREG(st.st_mode)) {
        auto whole = readWorkFile(full);  // a link's target text; anything else fails there
        if (!whole) return whole.error();
        WorkText out{std::move(whole.value()), false};
        out.binary = binaryText(out.text);
        return out;
    }
    std::optional<Error> failed;
    // Fills st again from the open descriptor, so the size used below belongs to the file being
    // read and not to the earlier lstat.
    const int fd = openRegular(full, st, failed);
    if (fd < 0) return *failed;
    WorkText out;
    failed = readSome(fd, full, out.text, kBinaryProbe);
    out.size = static_cast<uint64_t>(st.st_size);
    // Comes before the size test, so a large binary file is reported as binary and not as too
    // large.
    if (!failed && binaryStart(out.text)) {
        out.binary = true;
    } else if (!failed && static_cast<uint64_t>(st.st_size) > limit) {
        out.tooLarge = true;  // only the start was read
    } else if (!failed && out.text.size() == kBinaryProbe) {
        // Reached when the probe was filled, so more may follow; a shorter start means that the
        // end was met and the text is complete. The rest is appended from the current offset.
        out.text.reserve(static_cast<size_t>(st.st_size));
        failed = readAll(fd, full, out.text, limit);  // a file that grows while read stops at the limit
    }
    ::close(fd);
    if (failed) return *failed;
    // binaryStart vouched only for the start, so the whole text is validated once it is there.
    if (!out.binary && !out.tooLarge) out.binary = !validUtf8(out.text);
    return out;
}

WorkText workForDiffOrEmpty(const std::string& full) {
    auto work = readWorkForDiff(full, SIZE_MAX);
    return work ? std::move(work.value()) : WorkText{};
}

// Same as readRegular for callers that do not need to know why it failed.
std::optional<std::string> readRegularFile(const std::string& path, size_t limit) {
    auto r = readRegular(path, limit);
    if (!r) return std::nullopt;
    return std::move(r.value());
}

namespace {

// Names a temporary file in the folder of the target, because rename works only within one file
// system. "src/a.c" keeps "src/" in front of the random name; a path without a slash gives a bare
// name in the current folder.
std::string tempSibling(const std::string& full) {
    static std::mutex mu;
    static std::mt19937_64 rng{std::random_device{}()};
    uint64_t n = 0;
    {
        // The generator is shared by all threads and does not lock by itself. Only the draw is
        // inside the lock.
        std::lock_guard lock(mu);
        n = rng();
    }
    char name[32];
    // The prefix, 16 hex digits and the terminator take 24 of the 32 bytes.
    std::snprintf(name, sizeof name, ".orvel-%016llx", static_cast<unsigned long long>(n));
    const size_t slash = full.rfind('/');
    return (slash == std::string::npos ? std::string() : full.substr(0, slash + 1)) + name;
}

}  // namespace

// One write may take only part of the text, so the loop continues from done. The path is used only
// for the error message, which lets writeWorkFile pass the final name while writing to a temporary
// file.
std::optional<Error> writeAllFd(int fd, std::string_view text, const std::string& path) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno(errno, "write", path);
        }
        done += static_cast<size_t>(n);
    }
    return std::nullopt;
}

// Writes the new content beside the target and then renames it into place, so a reader sees the
// old file or the complete new one. If the target is a link, rename replaces the link and leaves
// the file it points to alone.
std::optional<Error> writeWorkFile(const std::string& full, std::string_view text, WorkKind kind) {
    struct stat old {};
    // Kept for later as well: old supplies the mode to carry over when kind is KeepMode.
    const bool exists = ::lstat(full.c_str(), &old) == 0;
    // A folder where the file belongs goes only when it is empty; rename would refuse it.
    if (exists && S_ISDIR(old.st_mode) && ::rmdir(full.c_str()) != 0) return Error::fromErrno(errno, "remove", full);

    std::string temp;
    if (kind == WorkKind::Link) {
        const std::string target(text);
        // The target becomes a C string, so a zero byte would cut it short, and an empty target
        // cannot make a link.
        if (target.empty() || target.find('\0') != std::string::npos)
            return Error("symlink " + full + ": invalid link target");
        for (int tries = 0;; ++tries) {
            temp = tempSibling(full);
            if (::symlink(target.c_str(), temp.c_str()) == 0) break;
            // Only a name already in use is worth another try with a new random name; any other
            // error ends the loop. tries runs from 0 to 17, so at most 18 names are used.
            if (errno != EEXIST || tries > 16) return Error::fromErrno(errno, "symlink", full);
        }
    } else {
        // The process's umask still applies to this mode. KeepMode starts with 0644, which remains
        // if there is no regular file to copy a mode from.
        mode_t mode = kind == WorkKind::Executable ? 0755 : 0644;
        int fd = -1;
        for (int tries = 0;; ++tries) {
            temp = tempSibling(full);
            // O_EXCL makes sure that the file is new, so a file or link that already has this name
            // is never written to.
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) break;
            if (errno != EEXIST || tries > 16) return Error::fromErrno(errno, "open", full);
        }
        std::optional<Error> failed = writeAllFd(fd, text, full);
        // Set on the descriptor after creation, since the umask would otherwise strip bits from
        // the old mode. The mask 07777 drops the file type and keeps the permission and special
        // bits.
        if (!failed && kind == WorkKind::KeepMode && exists && S_ISREG(old.st_mode) &&
            ::fchmod(fd, old.st_mode & 07777) != 0)
            failed = Error::fromErrno(errno, "chmod", full);
        // Some file systems report a failed write only at close, so its result counts, and the
        // rename must not happen after it. An earlier error is kept, as it is closer to the cause.
        if (::close(fd) != 0 && !failed) failed = Error::fromErrno(errno, "close", full);
        if (failed) {
            ::unlink(temp.c_str());
            return failed;
        }
    }
    if (::rename(temp.c_str(), full.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Error::fromErrno(err, "rename", full);
    }
    return std::nullopt;
}

// A path that is already gone counts as removed, both at the lstat and if it vanishes just before
// the removal. A folder goes only when empty, and a link is removed itself, not its target.
std::optional<Error> removeWorkFile(const std::string& full) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return Error::fromErrno(errno, "remove", full);
    }
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(full.c_str()) : ::unlink(full.c_str());
    if (rc != 0 && errno != ENOENT) return Error::fromErrno(errno, "remove", full);
    return std::nullopt;
}

// Git stores one executable bit, taken here from the owner's bit alone: 0755 and 0744 are
// executable, 0655 is not. Zero means a kind that git cannot store, such as a socket.
uint32_t gitModeOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    if (S_ISLNK(st.st_mode)) return GIT_FILEMODE_LINK;
    if (S_ISDIR(st.st_mode)) return GIT_FILEMODE_TREE;
    return 0;
}

namespace {

// Runs the conversions that the repository's attributes and configuration set for this path, such
// as line endings. rel must be relative to the top folder, because attribute patterns are matched
// against it.
Result<std::string> filtered(git_repository* repo, const std::string& rel, std::string text, git_filter_mode_t mode) {
    git_filter_list* raw = nullptr;
    int rc = lg().filter_list_load(&raw, repo, nullptr, rel.c_str(), mode, GIT_FILTER_DEFAULT);
    if (rc < 0) return lastError(rc);
    // A null list with a success code is the usual case and returns the text unchanged.
    if (!raw) return text;  // no filter applies
    GitPtr<git_filter_list, &GitApi::filter_list_free> filters(raw);
    git_buf out = GIT_BUF_INIT;
    rc = lg().filter_list_apply_to_buffer(&out, raw, text.data(), text.size());
    if (rc < 0) {
        lg().buf_dispose(&out);
        return lastError(rc);
    }
    // Copied with its length, so zero bytes survive. An empty result may come with a null pointer,
    // which the string constructor must not be given.
    std::string result(out.ptr ? out.ptr : "", out.size);
    lg().buf_dispose(&out);
    return result;
}

}  // namespace

// The form to use before hashing or comparing with a blob: with line-ending conversion on, "a\r\n"
// on disk is stored as "a\n", and comparing the raw bytes would show each line as changed.
Result<std::string> toStoredForm(git_repository* repo, const std::string& rel, std::string text) {
    return filtered(repo, rel, std::move(text), GIT_FILTER_TO_ODB);
}

// The opposite direction, for content taken from the repository that is about to be written to the
// working tree.
Result<std::string> toWorkForm(git_repository* repo, const std::string& rel, std::string text) {
    return filtered(repo, rel, std::move(text), GIT_FILTER_TO_WORKTREE);
}

// The limit applies to the file as it is on disk, before any filter runs.
Result<WorkText> storedWorkForDiff(git_repository* repo, const std::string& rel, const std::string& full, bool orEmpty,
                                   size_t limit) {
    return storedWorkForDiff(repo, rel, full, orEmpty, readWorkForDiff(full, limit));
}

// Takes a read that has already been done, so a caller holding one need not read the file again.
// With orEmpty set, a failed read becomes an empty text instead of an error; a failed filter is
// still reported.
Result<WorkText> storedWorkForDiff(git_repository* repo, const std::string& rel, const std::string& full, bool orEmpty,
                                   Result<WorkText> work) {
    if (!work) {
        if (orEmpty) return WorkText{};
        return work.error();
    }
    // Binary and oversized files are returned as they are, the latter because only their start is
    // held. A link's target text is not filtered either, since filters apply to file content.
    struct stat st {};
    if (work.value().binary || work.value().tooLarge || ::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return work;
    auto stored = toStoredForm(repo, rel, std::move(work.value().text));
    if (!stored) return stored.error();
    WorkText out{std::move(stored.value()), false};
    // Judged again because a filter can turn text into binary or the reverse.
    out.binary = binaryText(out.text);
    return out;
}

// ---- objects --------------------------------------------------------------------------------

namespace {

// Loads one object named by a tree or index entry. Each way out sets either found or unreadable,
// so a caller can tell a damaged object from an absent file, for which the callers below return a
// default StoredFile.
StoredFile blobFile(git_repository* repo, const git_oid* id, uint32_t mode, size_t limit, BlobCheck check) {
    StoredFile out;
    lg().oid_cpy(&out.id, id);
    if (mode == GIT_FILEMODE_COMMIT) {  // a submodule: present, no text of its own
        out.found = true;
        out.mode = mode;
        return out;
    }
    // SIZE_MAX stands for no limit, and then the extra header lookup is skipped.
    if (limit != SIZE_MAX) {
        // The size from the object's header: a large blob is never inflated for a diff.
        git_odb* rawOdb = nullptr;
        size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        if (lg().repository_odb(&rawOdb, repo) < 0 || lg().odb_read_header(&size, &type, rawOdb, id) < 0) {
            if (rawOdb) lg().odb_free(rawOdb);
            lg().error_clear();
            out.unreadable = true;
            return out;
        }
        lg().odb_free(rawOdb);
        out.size = size;
        // The file is there but its text stays empty; size tells how large it is. A blob of
        // exactly limit bytes is still loaded.
        if (size > limit) {
            out.found = true;
            out.tooLarge = true;
            out.mode = mode;
            return out;
        }
    }
    // A loose blob is inflated straight into the text, with no copy through libgit2's buffer;
    // its id is checked as libgit2 checks every object it reads.
    const auto loose = readLooseBlob(repo, id, out.text);
    // Three outcomes: an error means that the loose object is damaged, true means that text is
    // filled, and false means that there is no loose copy, so libgit2 looks it up below, in packs
    // for example.
    if (!loose || loose.value()) {
        const bool sound = loose && (check == BlobCheck::ByCaller || blobMatchesId(out.text, *id));
        if (!sound) {
            // The tree or index names this object: missing or damaged, it is not "no file".
            lg().error_clear();
            // Drops whatever was inflated before the failure, so no partial text can be taken for
            // content.
            out.text = std::string();
            out.unreadable = true;
            return out;
        }
        // Tells the caller that it still has to run blobMatchesId on the text before relying on
        // it. Text that comes through libgit2 below does not get this mark.
        out.unchecked = check == BlobCheck::ByCaller;
    } else {
        git_blob* raw = nullptr;
        if (lg().blob_lookup(&raw, repo, id) < 0) {
            lg().error_clear();
            out.unreadable = true;
            return out;
        }
        BlobPtr blob(raw);
        // The content belongs to the blob, which is freed on return, so it is copied; the explicit
        // length keeps zero bytes.
        out.text.assign(static_cast<const char*>(lg().blob_rawcontent(raw)),
                        static_cast<size_t>(lg().blob_rawsize(raw)));
    }
    out.size = out.text.size();
    out.found = true;
    out.mode = mode;
    return out;
}

}  // namespace

// Hashes the text as a blob, which puts the type and length before the content as git does, so it
// is not a plain hash of the bytes. A failure to hash counts as no match.
bool blobMatchesId(std::string_view text, const git_oid& id) {
    git_oid hashed;
    if (lg().odb_hash(&hashed, text.data(), text.size(), GIT_OBJECT_BLOB) < 0) {
        lg().error_clear();
        return false;
    }
    return lg().oid_equal(&hashed, &id);
}

StoredFile treeFileContents(git_repository* repo, git_tree* tree, const std::string& path, size_t limit,
                            BlobCheck check) {
    // A null tree is what headTree gives before the first commit, so a file looked up there is
    // simply not found.
    if (!tree || path.empty()) return {};
    git_tree_entry* raw = nullptr;
    const int rc = lg().tree_entry_bypath(&raw, tree, path.c_str());
    if (rc < 0) {
        lg().error_clear();
        StoredFile out;
        // Only "not found" means that the tree has no such file. Any other code leaves the
        // question open, and reporting absence would make the file look new.
        out.unreadable = rc != GIT_ENOTFOUND;  // a damaged folder on the way
        return out;
    }
    TreeEntryPtr entry(raw);
    // A folder has no text, so naming one gives the same answer as a missing file.
    if (lg().tree_entry_type(raw) == GIT_OBJECT_TREE) return {};
    return blobFile(repo, lg().tree_entry_id(raw), static_cast<uint32_t>(lg().tree_entry_filemode_raw(raw)), limit,
                    check);
}

// Null covers both a HEAD without commits and one that cannot be read; headBlobContent asks
// headCommit to separate some of these cases. The cast is valid because the "^{tree}" suffix
// yields only a tree.
TreePtr headTree(git_repository* repo) {
    git_object* raw = nullptr;
    if (revparseHead(&raw, repo, "HEAD^{tree}") < 0) return nullptr;
    return TreePtr(reinterpret_cast<git_tree*>(raw));
}

StoredFile headBlobContent(git_repository* repo, const std::string& path, size_t limit, BlobCheck check) {
    TreePtr tree = headTree(repo);
    if (!tree && headCommit(repo)) {
        // HEAD names a commit whose tree cannot be read.
        StoredFile out;
        out.unreadable = true;
        return out;
    }
    return treeFileContents(repo, tree.get(), path, limit, check);
}

// With path "a.txt" and an empty consequence it reads "the repository's copy of a.txt could not be
// read"; a consequence follows after a semicolon.
std::string unreadableCopyText(std::string_view path, std::string_view consequence) {
    std::string out = "the repository's copy of " + std::string(path) + " could not be read";
    if (!consequence.empty()) out += "; " + std::string(consequence);
    return out;
}

StoredFile indexBlobContent(git_repository* repo, const std::string& path, size_t limit) {
    git_index* raw = nullptr;
    if (lg().repository_index(&raw, repo) < 0) {
        lg().error_clear();
        StoredFile out;
        out.unreadable = true;
        return out;
    }
    IndexPtr index(raw);
    // Stage 0 is the normal entry; during a conflict it is missing, and stages 1, 2 and 3 hold the
    // common base, our side and their side. The first one found is used, so a conflicted file
    // shows its base, or our side if it has no base.
    for (int stage = 0; stage <= 3; ++stage) {
        if (const git_index_entry* e = lg().index_get_bypath(raw, path.c_str(), stage))
            return blobFile(repo, &e->id, e->mode, limit, BlobCheck::Now);
    }
    return {};
}

// Without a limit and with the id checked at once, for callers that already hold the entry. The
// entry belongs to its index, which must stay alive during the call.
StoredFile indexEntryContent(git_repository* repo, const git_index_entry& entry) {
    return blobFile(repo, &entry.id, entry.mode, SIZE_MAX, BlobCheck::Now);
}

// Needs at least 40 hex digits in either case and ignores whatever follows the fortieth. out is
// written in both cases, so the caller must use the return value to learn whether the text was an
// id.
bool idFromText(std::string_view id, git_oid* out) {
    unsigned char bytes[GIT_OID_RAWSZ] = {};
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bool wellFormed = id.size() >= 2 * GIT_OID_RAWSZ;
    for (size_t k = 0; k < GIT_OID_RAWSZ && wellFormed; ++k) {
        const int hi = nibble(id[2 * k]), lo = nibble(id[2 * k + 1]);
        if (hi < 0 || lo < 0)
            wellFormed = false;
        else
            bytes[k] = static_cast<unsigned char>(hi << 4 | lo);
    }
    // Wipes the bytes decoded before the bad digit, so out never holds half of an id.
    if (!wellFormed) std::memset(bytes, 0, sizeof bytes);
    lg().oid_fromraw(out, bytes);
    return wellFormed;
}

std::string idText(const git_oid* id) {
    // Room for 40 digits and the terminator; a buffer without that extra byte would lose the last
    // digit.
    char hex[GIT_OID_HEXSZ + 1] = {};
    lg().oid_tostr(hex, sizeof hex, id);
    return hex;
}

// Follows a symbolic reference or an annotated tag until it reaches a commit. A reference that
// leads to something else, such as a tag on a blob, gives an error.
Result<CommitPtr> peelToCommit(git_reference* ref) {
    git_object* raw = nullptr;
    const int rc = lg().reference_peel(&raw, ref, GIT_OBJECT_COMMIT);
    if (rc < 0) return lastError(rc);
    return CommitPtr(reinterpret_cast<git_commit*>(raw));
}

// Returns a message only when HEAD's commit exists but cannot be read. A HEAD without commits and
// a missing object both give nothing, and the caller goes on to its own lookup.
std::optional<std::string> unreadableHead(git_repository* repo) {
    // Read once through the object database first: libgit2's lookup leaks when the object does
    // not match its id.
    git_oid headId;
    if (lg().reference_name_to_id(&headId, repo, "HEAD") != 0) {
        lg().error_clear();
        return std::nullopt;
    }
    git_odb* rawOdb = nullptr;
    git_odb_object* object = nullptr;
    int rc = lg().repository_odb(&rawOdb, repo);
    if (rc == 0) rc = lg().odb_read(&object, rawOdb, &headId);
    // Copied now, because error_clear below erases the message it comes from.
    const std::string why = rc < 0 ? lastErrorText(rc) : std::string();
    lg().odb_object_free(object);
    lg().odb_free(rawOdb);
    lg().error_clear();
    if (rc < 0 && rc != GIT_ENOTFOUND) return "HEAD's commit could not be read: " + why;
    return std::nullopt;
}

// Use this in place of a direct revparse call for specs that start at HEAD. On damage it leaves
// out untouched, so callers start with a null pointer.
int revparseHead(git_object** out, git_repository* repo, const char* spec) {
    // libgit2 1.5.1's revparse leaks when HEAD names a commit that cannot be read.
    if (auto damaged = unreadableHead(repo)) {
        // Stored as libgit2's own last error, so a caller that uses lastError gets this text just
        // as it would after a failed libgit2 call.
        lg().error_set_str(GIT_ERROR_ODB, damaged->c_str());
        return GIT_ERROR;
    }
    return lg().revparse_single(out, repo, spec);
}

// Null is a normal answer here, as before the first commit, so the error is cleared. Callers that
// need the reason should call revparseHead themselves.
CommitPtr headCommit(git_repository* repo) {
    git_object* raw = nullptr;
    if (revparseHead(&raw, repo, "HEAD^{commit}") < 0) {
        lg().error_clear();
        return nullptr;
    }
    return CommitPtr(reinterpret_cast<git_commit*>(raw));
}

std::string signatureDate(const git_time& when, bool withClock) {
    // The recorded offset, never the local zone: the instant shifted by it, read as UTC.
    const time_t shifted = static_cast<time_t>(when.time + static_cast<git_time_t>(when.offset) * 60);
    struct tm tm {};
    // Fails when the year does not fit, which a damaged commit can cause; the date is then empty.
    if (!::gmtime_r(&shifted, &tm)) return {};
    char buf[32];
    std::strftime(buf, sizeof buf, withClock ? "%Y-%m-%d %H:%M" : "%Y-%m-%d", &tm);
    return buf;
}

// Loads a commit, its tree and the tree of its first parent, the pair needed for a diff.
// parentTree stays null for a first commit and also when the parent cannot be loaded, as at the
// edge of a shallow clone, so it must be tested before use.
Result<CommitTrees> commitTrees(git_repository* repo, std::string_view id) {
    // The first 20 bytes the text decodes to; what does not decode stays zero, naming no commit.
    git_oid oid;
    const bool wellFormed = idFromText(id, &oid);

    CommitTrees out;
    git_commit* rawCommit = nullptr;
    int rc = lg().commit_lookup(&rawCommit, repo, &oid);
    if (rc < 0) {
        // Quotes the text the user gave, since libgit2's message would speak of the zeroed id
        // instead.
        if (!wellFormed) return Error("object not found - no match for id (" + std::string(id) + ")");
        return lastError(rc);
    }
    // Handed over at once, so the commit is freed if loading its tree fails.
    out.commit.reset(rawCommit);
    git_tree* rawTree = nullptr;
    rc = lg().commit_tree(&rawTree, rawCommit);
    if (rc < 0) return lastError(rc);
    out.tree.reset(rawTree);
    if (lg().commit_parentcount(rawCommit) > 0) {
        git_commit* parent = nullptr;
        // Only parent 0 is used, so a merge is compared with the branch it was made on.
        if (lg().commit_parent(&parent, rawCommit, 0) == 0) {
            CommitPtr p(parent);
            git_tree* pt = nullptr;
            if (lg().commit_tree(&pt, parent) == 0) out.parentTree.reset(pt);
        }
    }
    return out;
}

}  // namespace qx::git
