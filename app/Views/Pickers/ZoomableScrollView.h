// A zoom container for a hosted view: its coordinator tells the scroll view which view to zoom,
// the hosting controller's. It builds no scroll view of its own; nothing uses it yet.
#pragma once

#include <memory>

namespace qv::pickers {

// Hosts a content value as its view.
template <class Content>
class HostingController {
  public:
    explicit HostingController(Content rootView)
        : view_(std::make_shared<Content>(std::move(rootView))) {}
    const std::shared_ptr<Content>& view() const { return view_; }

  private:
    std::shared_ptr<Content> view_;
};

template <class Content>
struct ZoomableScrollView {
    Content content;

    class Coordinator {
      public:
        explicit Coordinator(std::shared_ptr<HostingController<Content>> hostingController)
            : hostingController(std::move(hostingController)) {}
        const std::shared_ptr<HostingController<Content>> hostingController;

        // The scroll view's question: the view it zooms is the hosted one.
        std::shared_ptr<Content> viewForZooming() const { return hostingController->view(); }
    };
};

}  // namespace qv::pickers
