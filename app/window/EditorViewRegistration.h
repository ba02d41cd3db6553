#pragma once

// Start-up: the editor pane and the document tab strip take their places in the views that show
// documents (a database tab's cell values, a file-store tab's files), and the pane gets the other
// areas' views it shows.
void registerEditorViews();
