// The stylize and colour family: pixellate, hexagonal pixellate, crystallize, pointillize, edges,
// posterize, colour controls and sepia. Each filter lives in a Stylize*.cpp of its own.
#include "filters/Families.h"
#include "filters/StylizeKit.h"

namespace imaging::filters {

void registerStylizeFilters() {
    stylize::registerPixellateFilters();
    stylize::registerCrystalFilters();
    stylize::registerEdgeFilter();
    stylize::registerColourFilters();
}

}  // namespace imaging::filters
