/*
 * Lets the imaging registry build TriangleFilter by name: registerFilters hands a new vendor and
 * the category attribute to registerFilterName, and the registry then calls filterWithName.
 */
#include "CustomFiltersVendor.h"

#include "../TriangleFilter.h"

namespace qv {

std::shared_ptr<imaging::Filter> CustomFiltersVendor::filterWithName(const std::string& name) {
    if (name == TriangleFilter::kName) return std::make_shared<TriangleFilter>();
    return nullptr;
}

void CustomFiltersVendor::registerFilters() {
    imaging::Attributes classAttributes{
        {imaging::kAttributeFilterCategories, std::vector<std::string>{"Custom Filters"}}};
    imaging::registerFilterName(TriangleFilter::kName, std::make_shared<CustomFiltersVendor>(),
                                std::move(classAttributes));
}

}  // namespace qv
