// The constructor object through which the image-filter registry creates the application's own
// filters by name.
#pragma once

#include <memory>
#include <string>

#include "imaging/Filter.h"

namespace qv {

class CustomFiltersVendor : public imaging::FilterConstructor {
  public:
    // A new TriangleFilter for exactly "TriangleFilter"; nothing for any other name.
    std::shared_ptr<imaging::Filter> filterWithName(const std::string& name) override;
    // Registers "TriangleFilter" in the category "Custom Filters". Running it again only replaces
    // the registration with an equal one.
    static void registerFilters();
};

}  // namespace qv
