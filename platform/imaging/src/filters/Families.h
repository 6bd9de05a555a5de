// Registration entry points of the built-in filter families.
#pragma once

namespace imaging::filters {

// CIRadialGradient, CISourceOverCompositing, CIBlendWithMask, CIColorInvert.
void registerCompositingFilters();
// CIPixellate, CIHexagonalPixellate, CICrystallize, CIPointillize, CIEdges, CIColorPosterize,
// CIColorControls, CISepiaTone.
void registerStylizeFilters();
// CIGaussianBlur, CIMotionBlur, CIZoomBlur, CIMorphologyMaximum, CIBloom, CIGloom, CIUnsharpMask,
// CIEdgeWork, CILineOverlay.
void registerBlurFilters();

}  // namespace imaging::filters
