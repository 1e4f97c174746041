// placeholder: replaced by the secure-store implementation
namespace tamlo::secure { int libsecretStoreAnchor() { return 0; } }
