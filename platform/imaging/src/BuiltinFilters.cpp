// The built-in filter names. Each family registers its own names.
#include "filters/Families.h"

namespace imaging {

void registerBuiltinFilters() {
    filters::registerCompositingFilters();
    filters::registerStylizeFilters();
    filters::registerBlurFilters();
}

}  // namespace imaging
