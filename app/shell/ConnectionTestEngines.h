#pragma once

// Registers the connection-test engines of every area (start-up): local folder, SQL, SSH, the
// file stores and git repositories.
void registerConnectionTestEngines();
