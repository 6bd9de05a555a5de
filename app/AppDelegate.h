// The application delegate: called once at launch, before any screen exists.
#pragma once

namespace qv {

class AppDelegate {
  public:
    // Starts analytics, then registers the default subject (the whole frame, 6) in the standard
    // user defaults, in memory only: a subject the user chose wins over it. Returns true.
    bool didFinishLaunching();
};

}  // namespace qv
