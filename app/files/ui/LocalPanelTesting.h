#pragma once

class QObject;

// For tests: a synthetic drag event has no source, since only a drag this process started
// through the platform has one. The object given here stands as the source of the drags the
// local panels see next; null puts the real source back.
void setLocalPanelDragSourceForTesting(QObject* source);
