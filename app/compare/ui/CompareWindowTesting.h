#pragma once

class DefaultsSuite;

// For tests: the settings suite every comparison window's views read in place of the app's; null
// restores the app's.
namespace CompareWindowTesting {
void setSuite(DefaultsSuite* suite);
}  // namespace CompareWindowTesting
