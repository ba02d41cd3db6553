#pragma once

// Makes the file icons name a file's language as the editor detects it (by name alone, as
// the icons pass no path and no text). Called once at start-up.
void installFileTypeLanguageDetection();
