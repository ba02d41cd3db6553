/*
 * Passes the command line to OrvelApp::start and returns its result.
 */
#include "window/OrvelApp.h"

int main(int argc, char** argv) { return OrvelApp::start(argc, argv); }
