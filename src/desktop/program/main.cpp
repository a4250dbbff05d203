// The desktop application: a tray agent that onboards a first-time user, runs the engine in
// process unless another one holds the engine lock, and opens the desk, statement and
// settings windows. A second launch brings the running one's desk forward and ends.

#include "desktop/program/desktop_program.h"

int main(int argc, char** argv) {
    return tolvin::shellapp::runDesktopProgram(argc, argv);
}
