#pragma once

// For tests: how many grammars the shared cache has built in this process.
int syntaxGrammarBuildCount();
