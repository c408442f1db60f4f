// Removed once the core has modules of its own.
