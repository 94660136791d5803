// The main of a console program (liblwconsole_main.so): the console library runs its MAIN.
#include "lwConsole.h"

int main(int argc, char** argv) {
  lwConsoleRun(argc, argv, MAIN);
}
