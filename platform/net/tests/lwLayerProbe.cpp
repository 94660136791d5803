// Compiled against one layer of the library with one header named by LW_PROBE_HEADER, to show
// which headers a layer can see: those of its own and of the layers below it, and no other.
#include LW_PROBE_HEADER

int lwLayerProbe() { return 0; }
