#include "filters/Families.h"

namespace imaging::filters {

void registerStylizeFilters() {}

}  // namespace imaging::filters
