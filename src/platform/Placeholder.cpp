// Keeps the platform library non-empty until its first real file lands.
namespace qelta { int PlatformPlaceholder() { return 0; } }
