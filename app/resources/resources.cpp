// Anchors the resource library; the string tables are compiled into it by the build.
namespace qv {
int resourcesAnchor() { return 0; }
}  // namespace qv
