/*
 * Gives the rest of the core typed pointers to the libgit2 functions it calls, while the headers
 * included here supply just types and constants. Code first asks gitLibrary() whether the table
 * exists, then calls through lg(), as in lg().revwalk_new(...), and treats results exactly as
 * libgit2 returns them. In git_log.cpp each exported function calls initLibgit2() and then works
 * inside guardChar, where openRepo comes before the first use of lg(). The table is handed out as
 * const, so callers share one set of pointers and cannot swap an entry.
 */
#pragma once

// libgit2 and the libraries under it (mbed TLS, libssh2, http-parser) load with the first Git
// call, not with the app: its calls are resolved from the loaded library into this table.

#include "errors.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <string>

namespace qx::git {

// Each member takes its type from the libgit2 header through decltype, which is unevaluated: it
// checks arguments at compile time yet creates no reference to the symbol for the linker. A
// pointer stays null until it is filled, and calling a null one is undefined behaviour, so a new
// member also needs its symbol resolved. Members serve as template arguments too, as in
// GitFree<git_revwalk, &GitApi::revwalk_free>, so renaming a free function's member breaks the
// owners built on it.
struct GitApi {
    decltype(&::git_attr_get) attr_get = nullptr;
    // The blame reply comes here when blameRuns gives neither runs nor a reason for failing, as
    // for a shallow clone; a stated reason ends the reply instead.
    decltype(&::git_blame_file) blame_file = nullptr;
    decltype(&::git_blame_free) blame_free = nullptr;
    // Hunks are indexed from 0 but their line numbers start at 1. BlamePass adds 1 to its own
    // 0-based lines to match, so both sources fill BlameRun alike.
    decltype(&::git_blame_get_hunk_byindex) blame_get_hunk_byindex = nullptr;
    decltype(&::git_blame_get_hunk_count) blame_get_hunk_count = nullptr;
    decltype(&::git_blob_create_from_buffer) blob_create_from_buffer = nullptr;
    decltype(&::git_blob_free) blob_free = nullptr;
    decltype(&::git_blob_lookup) blob_lookup = nullptr;
    decltype(&::git_blob_rawcontent) blob_rawcontent = nullptr;
    decltype(&::git_blob_rawsize) blob_rawsize = nullptr;
    decltype(&::git_branch_create) branch_create = nullptr;
    decltype(&::git_branch_upstream) branch_upstream = nullptr;
    decltype(&::git_branch_upstream_merge) branch_upstream_merge = nullptr;
    decltype(&::git_branch_upstream_remote) branch_upstream_remote = nullptr;
    decltype(&::git_buf_dispose) buf_dispose = nullptr;
    decltype(&::git_checkout_tree) checkout_tree = nullptr;
    decltype(&::git_commit_amend) commit_amend = nullptr;
    // The signature belongs to the commit, so authorOf copies the name and formats the day before
    // its CommitPtr lets go.
    decltype(&::git_commit_author) commit_author = nullptr;
    decltype(&::git_commit_create) commit_create = nullptr;
    decltype(&::git_commit_free) commit_free = nullptr;
    // Points into the commit: gitLog can dereference it for the walk's start because head stays
    // alive until the walk is over.
    decltype(&::git_commit_id) commit_id = nullptr;
    decltype(&::git_commit_lookup) commit_lookup = nullptr;
    // Skips leading line feeds, unlike commit_message_raw. The log cuts the subject at the first
    // line feed, so "\n\nFix\nbody" gives "Fix" here, where the raw text would give an empty
    // subject.
    decltype(&::git_commit_message) commit_message = nullptr;
    decltype(&::git_commit_message_raw) commit_message_raw = nullptr;
    decltype(&::git_commit_parent) commit_parent = nullptr;
    decltype(&::git_commit_parent_id) commit_parent_id = nullptr;
    decltype(&::git_commit_parentcount) commit_parentcount = nullptr;
    decltype(&::git_commit_tree) commit_tree = nullptr;
    decltype(&::git_commit_tree_id) commit_tree_id = nullptr;
    decltype(&::git_config_delete_multivar) config_delete_multivar = nullptr;
    decltype(&::git_config_free) config_free = nullptr;
    // GIT_ENOTFOUND is an answer, not a failure: blame then keeps its default of true for
    // diff.indentHeuristic. Any other error stops the pass with a message.
    decltype(&::git_config_get_bool) config_get_bool = nullptr;
    decltype(&::git_config_get_multivar_foreach) config_get_multivar_foreach = nullptr;
    decltype(&::git_config_get_path) config_get_path = nullptr;
    decltype(&::git_config_get_string_buf) config_get_string_buf = nullptr;
    decltype(&::git_config_iterator_free) config_iterator_free = nullptr;
    decltype(&::git_config_iterator_new) config_iterator_new = nullptr;
    decltype(&::git_config_next) config_next = nullptr;
    decltype(&::git_config_open_default) config_open_default = nullptr;
    decltype(&::git_config_open_level) config_open_level = nullptr;
    decltype(&::git_config_open_ondisk) config_open_ondisk = nullptr;
    decltype(&::git_credential_ssh_key_from_agent) credential_ssh_key_from_agent = nullptr;
    decltype(&::git_credential_username_new) credential_username_new = nullptr;
    decltype(&::git_credential_userpass_plaintext_new) credential_userpass_plaintext_new = nullptr;
    // Hunk starts count from 1, except that a side with no lines names the line before the change.
    // collectHunk evens this out: start 5 with 3 lines becomes 4, while start 5 with 0 lines stays
    // 5, both being the number of lines before the change.
    decltype(&::git_diff_buffers) diff_buffers = nullptr;
    // Changes the diff in place. Until it has run, a moved file is a deletion plus an addition, so
    // renamedFrom must call it before counting the deltas or it would meet none marked
    // GIT_DELTA_RENAMED.
    decltype(&::git_diff_find_similar) diff_find_similar = nullptr;
    decltype(&::git_diff_free) diff_free = nullptr;
    // The delta and its paths belong to the diff; renamedFrom returns copies, since its diff is
    // freed on return.
    decltype(&::git_diff_get_delta) diff_get_delta = nullptr;
    decltype(&::git_diff_num_deltas) diff_num_deltas = nullptr;
    decltype(&::git_diff_tree_to_index) diff_tree_to_index = nullptr;
    decltype(&::git_diff_tree_to_tree) diff_tree_to_tree = nullptr;
    // A recorded error outlives the call that failed. Code that recovers by another route, such as
    // writeRawEntry handing a commit over to commit_lookup, clears it so that it is not taken for
    // a later failure.
    decltype(&::git_error_clear) error_clear = nullptr;
    decltype(&::git_error_last) error_last = nullptr;
    decltype(&::git_error_set_str) error_set_str = nullptr;
    decltype(&::git_filter_list_apply_to_buffer) filter_list_apply_to_buffer = nullptr;
    decltype(&::git_filter_list_free) filter_list_free = nullptr;
    decltype(&::git_filter_list_load) filter_list_load = nullptr;
    decltype(&::git_graph_descendant_of) graph_descendant_of = nullptr;
    decltype(&::git_ignore_add_rule) ignore_add_rule = nullptr;
    decltype(&::git_ignore_path_is_ignored) ignore_path_is_ignored = nullptr;
    decltype(&::git_index_add) index_add = nullptr;
    decltype(&::git_index_add_all) index_add_all = nullptr;
    decltype(&::git_index_add_bypath) index_add_bypath = nullptr;
    decltype(&::git_index_entrycount) index_entrycount = nullptr;
    decltype(&::git_index_find_prefix) index_find_prefix = nullptr;
    decltype(&::git_index_free) index_free = nullptr;
    decltype(&::git_index_get_byindex) index_get_byindex = nullptr;
    decltype(&::git_index_get_bypath) index_get_bypath = nullptr;
    decltype(&::git_index_has_conflicts) index_has_conflicts = nullptr;
    decltype(&::git_index_read) index_read = nullptr;
    decltype(&::git_index_remove_bypath) index_remove_bypath = nullptr;
    decltype(&::git_index_remove_directory) index_remove_directory = nullptr;
    decltype(&::git_index_write) index_write = nullptr;
    decltype(&::git_index_write_tree) index_write_tree = nullptr;
    // Success is a positive count of initializations, so failure must be tested as a negative
    // result, not as a nonzero one.
    decltype(&::git_libgit2_init) libgit2_init = nullptr;
    decltype(&::git_merge_file) merge_file = nullptr;
    decltype(&::git_merge_file_result_free) merge_file_result_free = nullptr;
    // Variadic, and decltype keeps the ellipsis: the compiler cannot check the arguments after the
    // option, so each must be passed in the exact type that option reads.
    decltype(&::git_libgit2_opts) libgit2_opts = nullptr;
    decltype(&::git_object_free) object_free = nullptr;
    decltype(&::git_object_lookup) object_lookup = nullptr;
    decltype(&::git_object_type) object_type = nullptr;
    decltype(&::git_odb_free) odb_free = nullptr;
    // Computes an id from bytes without storing them. BlamePass compares the result with the id it
    // asked for, because odb_read may hand back contents that do not match.
    decltype(&::git_odb_hash) odb_hash = nullptr;
    decltype(&::git_odb_hashfile) odb_hashfile = nullptr;
    decltype(&::git_odb_init_backend) odb_init_backend = nullptr;
    // Points into the object rather than to a copy. CommitLinks therefore keeps the object beside
    // the view of its text, and resetting the object ends that view.
    decltype(&::git_odb_object_data) odb_object_data = nullptr;
    decltype(&::git_odb_add_alternate) odb_add_alternate = nullptr;
    decltype(&::git_odb_add_backend) odb_add_backend = nullptr;
    // Data a custom backend returns from a read must come from this allocator, because libgit2
    // releases it with its own.
    decltype(&::git_odb_backend_data_alloc) odb_backend_data_alloc = nullptr;
    decltype(&::git_odb_backend_data_free) odb_backend_data_free = nullptr;
    decltype(&::git_odb_get_backend) odb_get_backend = nullptr;
    decltype(&::git_odb_num_backends) odb_num_backends = nullptr;
    decltype(&::git_odb_object_free) odb_object_free = nullptr;
    decltype(&::git_odb_object_size) odb_object_size = nullptr;
    decltype(&::git_odb_object_type) odb_object_type = nullptr;
    decltype(&::git_odb_open_wstream) odb_open_wstream = nullptr;
    decltype(&::git_odb_read) odb_read = nullptr;
    decltype(&::git_odb_read_header) odb_read_header = nullptr;
    decltype(&::git_odb_stream_finalize_write) odb_stream_finalize_write = nullptr;
    decltype(&::git_odb_stream_free) odb_stream_free = nullptr;
    decltype(&::git_odb_stream_write) odb_stream_write = nullptr;
    decltype(&::git_oid_cpy) oid_cpy = nullptr;
    // Nonzero means equal, the reverse of a memcmp-style comparison, so the result serves directly
    // as a bool in OidEqual and PathEntry.
    decltype(&::git_oid_equal) oid_equal = nullptr;
    // Reads GIT_OID_RAWSZ bytes with no length to check against; scanTree first makes sure that
    // many remain after the name's NUL.
    decltype(&::git_oid_fromraw) oid_fromraw = nullptr;
    decltype(&::git_oid_fromstrn) oid_fromstrn = nullptr;
    decltype(&::git_oid_tostr) oid_tostr = nullptr;
    decltype(&::git_reference_delete) reference_delete = nullptr;
    decltype(&::git_reference_free) reference_free = nullptr;
    decltype(&::git_reference_is_branch) reference_is_branch = nullptr;
    decltype(&::git_reference_iterator_free) reference_iterator_free = nullptr;
    decltype(&::git_reference_iterator_glob_new) reference_iterator_glob_new = nullptr;
    decltype(&::git_reference_lookup) reference_lookup = nullptr;
    decltype(&::git_reference_name) reference_name = nullptr;
    decltype(&::git_reference_name_to_id) reference_name_to_id = nullptr;
    decltype(&::git_reference_next) reference_next = nullptr;
    decltype(&::git_reference_peel) reference_peel = nullptr;
    decltype(&::git_reference_shorthand) reference_shorthand = nullptr;
    decltype(&::git_remote_connect) remote_connect = nullptr;
    decltype(&::git_remote_fetch) remote_fetch = nullptr;
    decltype(&::git_remote_free) remote_free = nullptr;
    decltype(&::git_remote_lookup) remote_lookup = nullptr;
    decltype(&::git_remote_ls) remote_ls = nullptr;
    decltype(&::git_remote_pushurl) remote_pushurl = nullptr;
    decltype(&::git_remote_update_tips) remote_update_tips = nullptr;
    decltype(&::git_remote_upload) remote_upload = nullptr;
    decltype(&::git_remote_url) remote_url = nullptr;
    decltype(&::git_repository_commondir) repository_commondir = nullptr;
    decltype(&::git_repository_config) repository_config = nullptr;
    decltype(&::git_repository_config_snapshot) repository_config_snapshot = nullptr;
    decltype(&::git_repository_free) repository_free = nullptr;
    decltype(&::git_repository_hashfile) repository_hashfile = nullptr;
    decltype(&::git_repository_head) repository_head = nullptr;
    decltype(&::git_repository_head_unborn) repository_head_unborn = nullptr;
    decltype(&::git_repository_index) repository_index = nullptr;
    decltype(&::git_repository_is_bare) repository_is_bare = nullptr;
    // Tested against 0, so an error (negative) also counts as shallow and sends blame to libgit2's
    // own reading.
    decltype(&::git_repository_is_shallow) repository_is_shallow = nullptr;
    decltype(&::git_repository_mergehead_foreach) repository_mergehead_foreach = nullptr;
    decltype(&::git_repository_message) repository_message = nullptr;
    // Gives the caller a reference of its own, to be released with odb_free even though the
    // repository holds the database too.
    decltype(&::git_repository_odb) repository_odb = nullptr;
    decltype(&::git_repository_open_ext) repository_open_ext = nullptr;
    decltype(&::git_repository_path) repository_path = nullptr;
    decltype(&::git_repository_set_head) repository_set_head = nullptr;
    decltype(&::git_repository_state) repository_state = nullptr;
    decltype(&::git_repository_workdir) repository_workdir = nullptr;
    decltype(&::git_reset) reset = nullptr;
    decltype(&::git_revparse_single) revparse_single = nullptr;
    decltype(&::git_revwalk_free) revwalk_free = nullptr;
    decltype(&::git_revwalk_new) revwalk_new = nullptr;
    // Returns 0 for each commit and GIT_ITEROVER at the end. walkHistory reports any other code as
    // an error, so an unreadable commit cannot pass for the end of history; the code is not looked
    // at when the visitor stopped the walk itself.
    decltype(&::git_revwalk_next) revwalk_next = nullptr;
    decltype(&::git_revwalk_push) revwalk_push = nullptr;
    decltype(&::git_revwalk_sorting) revwalk_sorting = nullptr;
    decltype(&::git_signature_default) signature_default = nullptr;
    decltype(&::git_signature_free) signature_free = nullptr;
    // Allocates the signature it returns. writeRawEntry puts both results into owners before
    // testing for failure, so an author that parsed is still freed when the committer did not.
    decltype(&::git_signature_from_buffer) signature_from_buffer = nullptr;
    decltype(&::git_status_byindex) status_byindex = nullptr;
    decltype(&::git_status_list_entrycount) status_list_entrycount = nullptr;
    decltype(&::git_status_list_free) status_list_free = nullptr;
    decltype(&::git_status_list_new) status_list_new = nullptr;
    decltype(&::git_tag_create) tag_create = nullptr;
    decltype(&::git_tag_create_lightweight) tag_create_lightweight = nullptr;
    decltype(&::git_tag_delete) tag_delete = nullptr;
    decltype(&::git_tag_free) tag_free = nullptr;
    decltype(&::git_tag_tagger) tag_tagger = nullptr;
    decltype(&::git_tag_target_id) tag_target_id = nullptr;
    decltype(&::git_transaction_commit) transaction_commit = nullptr;
    decltype(&::git_transaction_free) transaction_free = nullptr;
    // A reference has to be locked in the transaction before a target can be set for it, and the
    // new targets are written at transaction_commit.
    decltype(&::git_transaction_lock_ref) transaction_lock_ref = nullptr;
    decltype(&::git_transaction_new) transaction_new = nullptr;
    decltype(&::git_transaction_set_symbolic_target) transaction_set_symbolic_target = nullptr;
    decltype(&::git_transaction_set_target) transaction_set_target = nullptr;
    // The entry is borrowed from the tree and is gone with it, so entryNamed copies the id and
    // mode out and never frees the entry.
    decltype(&::git_tree_entry_byname) tree_entry_byname = nullptr;
    // Unlike tree_entry_byname, gives an entry the caller owns and must pass to tree_entry_free;
    // blameReply holds it in a TreeEntryPtr.
    decltype(&::git_tree_entry_bypath) tree_entry_bypath = nullptr;
    decltype(&::git_tree_entry_byindex) tree_entry_byindex = nullptr;
    // The mode as stored, not normalized. scanTree also keeps the stored digits, and PathEntry
    // compares modes: if one route gave 0100664 and the other 0100644 for the same entry, the log
    // would list a change that no commit made.
    decltype(&::git_tree_entry_filemode_raw) tree_entry_filemode_raw = nullptr;
    decltype(&::git_tree_entry_free) tree_entry_free = nullptr;
    decltype(&::git_tree_entry_id) tree_entry_id = nullptr;
    decltype(&::git_tree_entry_name) tree_entry_name = nullptr;
    decltype(&::git_tree_entry_type) tree_entry_type = nullptr;
    decltype(&::git_tree_entrycount) tree_entrycount = nullptr;
    decltype(&::git_tree_free) tree_free = nullptr;
    decltype(&::git_tree_id) tree_id = nullptr;
    // Leaves the output pointer to be freed by the caller. When either of renamedFrom's two
    // look-ups fails, it still wraps both pointers, so a first tree that did load is released.
    decltype(&::git_tree_lookup) tree_lookup = nullptr;
};

// The loaded and started library, or why it could not be loaded (the message names it). The
// first call loads it and runs its start once.
const Result<const GitApi*>& gitLibrary();

// A call of the loaded library; reached only after gitLibrary() answered with the table (opening
// a working tree asks first). A call without it is a fault the guard turns into a failure.
const GitApi& lg();

// The name libgit2 is loaded by, for tests of a machine without it: takes effect when set before
// the process's first Git call. Not exported from the core's shared library.
void setGitLibraryForTesting(std::string name);

}  // namespace qx::git
