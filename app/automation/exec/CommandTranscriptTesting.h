#pragma once

// Lets a test see the first append of a process again, which prunes the folder.
namespace CommandTranscriptTesting {
void forgetPruning();
}  // namespace CommandTranscriptTesting
