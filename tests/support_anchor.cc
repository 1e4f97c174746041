// Keeps the support library non-empty before any helper lands.
namespace tamlo::testing {
int supportAnchor() {
  return 0;
}
}  // namespace tamlo::testing
