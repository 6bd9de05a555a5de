#include "filters/Families.h"

namespace imaging::filters {

void registerBlurFilters() {}

}  // namespace imaging::filters
