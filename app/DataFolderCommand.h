#pragma once
// «Папка результатов»: the operator opens the folder of the results file in the desktop's
// file manager.
class QWidget;

namespace DataFolderCommand {

// Makes the folder if it is not there yet (owner-only, as always) and asks the desktop to
// open it; where either fails, the operator is told in Russian what failed and where the
// folder is. False on failure.
bool Open(QWidget *parent);

} // namespace DataFolderCommand
