#pragma once

#include <chrono>

class QDialog;

// The time limit of the sign-in alerts.

// Ends the dialog with -1001 when it is the application's active modal widget; otherwise nothing.
void stopModalIfShowing(QDialog* dialog);
// Calls stopModalIfShowing(dialog) once `limit` has passed (nothing when the dialog is gone).
void scheduleModalStop(QDialog* dialog, std::chrono::milliseconds limit);
