/*
 * Swaps the console colour around one write, restoring the one SetColor returned.
 */
#include "DispHeading.h"

#include "lwConsole.h"

void DISPHEADING(const std::string& heading) {
  const std::string kept = SetColor("r+/n");
  Out(heading);
  SetColor(kept);
}
